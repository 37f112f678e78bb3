// The manager's state rules, checked with the virtual scanner behind it.
#include "tests/platform/twaindsm/DsmSession.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"

#include "platform/twaindsm/TwainNames.h"
#include "platform/twaindsm/TwainOneValue.h"
#include "platform/win/GlobalMemory.h"

namespace {

// The folder is declared before the session, so the environment variables its constructor sets are
// in place before the session exists, and the session is destroyed while the folder is still
// there.
class DsmStates : public ::testing::Test {
protected:
    void SetUp() override { folder.AddSource("scanner", "pages = 3\nICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n"); }

    // Brings the session's source to the state (3 to 7).
    void Reach(int state) { Reach(session, state, dib); }

    // Walks a session whose manager is still closed up through the states one call at a time,
    // returning at the one asked for. For state 3 no source is opened; the first listed identity
    // is only stored in session.source, so the caller has a source to name. For state 7 the caller
    // receives the picture handle and must free it. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
    static void Reach(DsmSession& session, int state, TW_HANDLE& dib) {
        ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
        if (state == 3) {
            TW_IDENTITY first{};
            ASSERT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &first), TWRC_SUCCESS);
            session.source = first;
            return;
        }
        ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
        if (state == 4) return;
        ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
        if (state == 5) return;
        // Enabling gives state 5 only; the ready message has to be pumped out of the queue before
        // the session counts as being in state 6.
        ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
        if (state == 6) return;
        ASSERT_EQ(session.NativeTransfer(dib), TWRC_XFERDONE);
    }

    void TearDown() override { GlobalFree(dib); }

    VirtualScannerFolder folder;
    DsmSession session;
    TW_HANDLE dib = nullptr;
};

struct WrongTriplet {
    int state;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
};

TEST_F(DsmStates, EveryTripletInAWrongStateIsASequenceError) {
    // Each row names a state and a triplet that is not allowed there. For example, MSG_ENABLEDS is
    // refused in state 3 because no source is open, and in state 5 because the source is already
    // enabled.
    const WrongTriplet table[] = {
        {3, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS},       {3, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
        {3, DG_CONTROL, DAT_CAPABILITY, MSG_GET},         {3, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
        {4, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}, {4, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT},
        {4, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},   {4, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},
        {4, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},      {4, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET},
        {4, DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET},         {5, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
        {5, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS},       {5, DG_CONTROL, DAT_CAPABILITY, MSG_RESET},
        {5, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},      {5, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
        {5, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET},          {5, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},
        {6, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
        {6, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS},       {7, DG_CONTROL, DAT_CAPABILITY, MSG_SET},
        {6, DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET},         {7, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
        {7, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},     {7, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
        {7, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS},       {7, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},
    };
    for (const WrongTriplet& row : table) {
        SCOPED_TRACE("state " + std::to_string(row.state) + " " + TwainTripletName(row.dg, row.dat, row.msg));
        DsmSession session;
        TW_HANDLE dib = nullptr;
        Reach(session, row.state, dib);
        // The picture can go at once: state 7 lasts until the transfer is ended, whatever happens
        // to the handle.
        GlobalFree(dib);
        // Counted after Reach, whose own calls add lines to the log. An unchanged count later
        // shows that the manager refused the triplet itself and did not pass it on.
        const size_t logged = folder.Log("scanner").size();
        // Records big enough for any of the triplets.
        alignas(8) unsigned char record[512] = {};
        TW_IDENTITY* destination = &session.source;
        // Identity triplets go to the manager with a null destination and name the source in the
        // record, so the record needs a copy of it. The other triplets name the source as
        // destination and carry the zeroed record.
        if (row.dat == DAT_IDENTITY) std::memcpy(record, &session.source, sizeof session.source);
        const TW_UINT16 rc = row.dat == DAT_IDENTITY ? session.Call(nullptr, row.dg, row.dat, row.msg, record)
                                                     : session.Call(destination, row.dg, row.dat, row.msg, record);
        EXPECT_EQ(rc, TWRC_FAILURE);
        // In state 3 there is no open source to ask about, so the condition is read with a null
        // destination. From state 4 on it is read for the source, even when the refused triplet
        // itself went out with a null destination, as MSG_CLOSEDS does.
        EXPECT_EQ(session.Condition(row.state == 3 ? nullptr : destination), TWCC_SEQERROR);
        EXPECT_EQ(folder.Log("scanner").size(), logged) << "the source saw the triplet";
        // Leave the manager for the next row.
        TW_PENDINGXFERS pending{};
        // Steps down in protocol order: end the transfer, discard what is still pending, disable,
        // close the source, close the manager. The return codes are ignored because rows that
        // start in a lower state have some of these steps refused.
        if (row.state == 7) session.EndTransfer(pending);
        session.ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        session.Disable();
        session.CloseSource();
        session.CloseManager();
    }
}

TEST_F(DsmStates, ManagerOpensOnceAndClosesOnlyWithoutOpenSources) {
    ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    EXPECT_NE(session.app.Id, 0u);
    // The second open is refused without disturbing the first, since the source can still be
    // opened below.
    EXPECT_EQ(session.OpenManager(), TWRC_FAILURE);
    EXPECT_EQ(session.Condition(nullptr), TWCC_SEQERROR);
    ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
    // The refused close must leave the source usable, which the successful CloseSource that
    // follows confirms.
    EXPECT_EQ(session.CloseManager(), TWRC_FAILURE);
    EXPECT_EQ(session.Condition(nullptr), TWCC_SEQERROR);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
    TW_IDENTITY first{};
    // With the manager closed, even listing the sources fails, though that needs no open source.
    EXPECT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &first), TWRC_FAILURE);
}

TEST_F(DsmStates, ResetWithNothingPendingIsASequenceError) {
    Reach(6);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(session.ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    // The first reset moved the session from state 6 to 5, so this one arrives with no transfer
    // pending.
    EXPECT_EQ(session.ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_FAILURE);
    EXPECT_EQ(session.Condition(&session.source), TWCC_SEQERROR);
    EXPECT_EQ(session.Disable(), TWRC_SUCCESS) << "the refused reset left the source enabled";
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    // A single log line for two resets shows that the second was stopped in the manager.
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_RESET"}), std::vector<std::string>{
                                                            "DG_CONTROL/DAT_PENDINGXFERS/MSG_RESET 6->5 TWRC_SUCCESS count=0"});
}

// While enabled, a capability set reaches the source, which takes only its
// extended capabilities (the virtual scanner's is CAP_CLEARPAGE).
TEST_F(DsmStates, WhileEnabledTheSourceDecidesWhichCapabilitiesMayBeSet) {
    Reach(5);
    auto set = [this](TW_UINT16 cap, TW_UINT16 itemType) {
        // Starts as a failure, so the result reads as success only if the callback ran and the
        // source accepted the value.
        TW_UINT16 rc = TWRC_FAILURE;
        SendOneValueCapability(cap, itemType, 1, [&](TW_CAPABILITY& capability) {
            rc = session.ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
        });
        return rc;
    };
    EXPECT_EQ(set(CAP_CLEARPAGE, TWTY_BOOL), TWRC_SUCCESS);
    EXPECT_EQ(set(CAP_FEEDERENABLED, TWTY_BOOL), TWRC_FAILURE);
    EXPECT_EQ(session.Condition(&session.source), TWCC_SEQERROR);
    // Two lines, one for the accepted set and one for the refused set: both reached the source,
    // and neither changed the state.
    EXPECT_EQ(folder.LogWith("scanner", {"DAT_CAPABILITY/MSG_SET 5->5"}).size(), 2u);
    EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
}

// A triplet the state table does not name is the open source's to answer,
// in whatever state; without a source the manager refuses it.
TEST_F(DsmStates, TripletsItDoesNotKnowGoToTheOpenSource) {
    constexpr TW_UINT16 kCustomData = 0x000c;
    constexpr TW_UINT32 kAudioGroup = 0x0004;
    Reach(5);
    alignas(8) unsigned char record[64] = {};
    // Two groups with the same data type give two refusals from the source, hence the two log
    // lines expected below.
    for (TW_UINT32 dg : {DG_CONTROL, kAudioGroup}) {
        EXPECT_EQ(session.ToSource(dg, kCustomData, MSG_GET, record), TWRC_FAILURE);
        EXPECT_EQ(session.Condition(&session.source), TWCC_BADPROTOCOL) << "the source's answer";
    }
    EXPECT_EQ(folder.LogWith("scanner", {"5->5 TWRC_FAILURE TWCC_BADPROTOCOL"}).size(), 2u);
    // The source is still open, but a null destination addresses the manager, which gives the same
    // condition code by itself. The log count after it stays at 2, so the source was not asked.
    EXPECT_EQ(session.Call(nullptr, DG_CONTROL, kCustomData, MSG_GET, record), TWRC_FAILURE);
    EXPECT_EQ(session.Condition(nullptr), TWCC_BADPROTOCOL);
    EXPECT_EQ(folder.LogWith("scanner", {"TWCC_BADPROTOCOL"}).size(), 2u);
    EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
}

}  // namespace
