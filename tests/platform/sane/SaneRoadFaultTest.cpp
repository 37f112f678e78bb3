// What a SANE worker that hangs, crashes or is killed gives on each road
// that uses it: the TWAIN source's return and condition codes, and the WIA
// service's results. Each road tells the user once, and its next use runs
// in a fresh worker.
#include "platform/wia/SaneWia.h"
#include "tests/platform/sanesource/SaneSourceFixture.h"
#include "tests/platform/wia/WiaFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The workers this process runs, not yet ended.
std::vector<pid_t> Workers() {
    std::vector<pid_t> workers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (text.substr(open + 1, close - open - 1) == "leafmint-sane" && parent == getpid() && state != 'Z')
            workers.push_back(std::stoi(text));
    }
    return workers;
}

// The open device's worker, once a listing's worker has ended.
pid_t DeviceWorker() {
    std::vector<pid_t> workers = Workers();
    for (int wait = 0; wait < 500 && workers.size() != 1; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = Workers();
    }
    EXPECT_EQ(workers.size(), 1u);
    return workers.empty() ? -1 : workers.front();
}

void KillDeviceWorker() {
    const pid_t worker = DeviceWorker();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
}

// ---- the TWAIN source ----

struct TwainFaultCase {
    const char* fault;  // the worker's fault switch
    enum { OpenSource, Enable, Transfer, NextSheet, EndBatch, CloseSource } where;
    const char* message;
};

void PrintTo(const TwainFaultCase& fault, std::ostream* out) { *out << fault.fault; }

class TwainRoad : public SaneSourceTest {
protected:
    void SetUp() override {
        folder.SetBackend("");
        ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    }
    void TearDown() override { session.CloseManager(); }

    // A flatbed or feeder batch of small line-art pages.
    void Settings(bool feeder) {
        ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, feeder ? 1 : 0), TWRC_SUCCESS);
        ASSERT_EQ(SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
        ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, 10)), TWRC_SUCCESS);
    }

    // The source's failure with its condition.
    void ExpectFailure(TW_UINT16 rc) {
        EXPECT_EQ(rc, TWRC_FAILURE);
        EXPECT_EQ(session.Condition(&session.source), TWCC_OPERATIONERROR);
    }

    // A whole flatbed page, the way every batch after a fault must go.
    void ScanOnePage() {
        ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
        Settings(false);
        StartBatch();
        std::vector<uint8_t> dib;
        EXPECT_EQ(Transfer(&dib), TWRC_XFERDONE);
        EXPECT_FALSE(dib.empty());
        EXPECT_EQ(EndTransfer(), 0);
        EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
        EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    }

    SaneFaultScope faults;
};

class TwainRoadFault : public TwainRoad, public ::testing::WithParamInterface<TwainFaultCase> {};

// Where the worker fails decides the code: what needs the device fails
// with an operation error; ending a batch or closing the source still
// succeeds. Either way the user is told once, at the step that failed.
TEST_P(TwainRoadFault, AnswersItsCodeTellsTheUserOnceAndTheNextBatchWorks) {
    const TwainFaultCase& c = GetParam();
    const std::vector<std::string> told{c.message};
    faults.Set(c.fault);
    if (c.where == TwainFaultCase::OpenSource) {
        EXPECT_EQ(session.OpenSource(), TWRC_FAILURE);
        EXPECT_EQ(session.Condition(nullptr), TWCC_OPERATIONERROR);
        EXPECT_EQ(faults.messages, told);
        // The device rests: opened again at once, it fails without a worker.
        faults.Clear();
        EXPECT_EQ(session.OpenSource(), TWRC_FAILURE);
        EXPECT_EQ(faults.messages, told);
    } else {
        ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
        Settings(c.where == TwainFaultCase::NextSheet);
        if (c.where == TwainFaultCase::Enable) {
            ExpectFailure(session.Enable(false));
        } else {
            StartBatch();
            std::vector<uint8_t> dib;
            if (c.where == TwainFaultCase::Transfer) {
                ExpectFailure(Transfer(&dib));
                EXPECT_TRUE(dib.empty());
            } else {
                EXPECT_EQ(Transfer(&dib), TWRC_XFERDONE);
            }
            EXPECT_EQ(EndTransfer(), 0) << "the batch is over";
            EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
        }
        EXPECT_EQ(faults.messages, c.where == TwainFaultCase::CloseSource ? std::vector<std::string>{} : told);
        EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
        EXPECT_EQ(faults.messages, told);
    }

    faults.Clear();
    faults.messages.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(SaneFaultScope::kRestMs + 100));
    ScanOnePage();
    EXPECT_TRUE(faults.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TwainRoadFault,
    ::testing::Values(TwainFaultCase{"hang:open", TwainFaultCase::OpenSource, kSaneHung},
                      TwainFaultCase{"crash:open", TwainFaultCase::OpenSource, kSaneDied},
                      TwainFaultCase{"crash:get", TwainFaultCase::OpenSource, kSaneDied},
                      TwainFaultCase{"crash:set", TwainFaultCase::Enable, kSaneDied},
                      TwainFaultCase{"hang:start", TwainFaultCase::Enable, kSaneHung},
                      TwainFaultCase{"crash:read", TwainFaultCase::Transfer, kSaneDied},
                      TwainFaultCase{"hang:read", TwainFaultCase::Transfer, kSaneHung},
                      TwainFaultCase{"crash:start:2", TwainFaultCase::NextSheet, kSaneDied},
                      TwainFaultCase{"crash:cancel", TwainFaultCase::EndBatch, kSaneDied},
                      TwainFaultCase{"hang:close", TwainFaultCase::CloseSource, kSaneHung}),
    [](const ::testing::TestParamInfo<TwainFaultCase>& info) { return SaneFaultName(info.param.fault); });

// A worker killed while the source waits for its next batch: that batch
// fails, and the one after runs in a fresh worker.
TEST_F(TwainRoad, AWorkerKilledBetweenBatchesFailsOnlyTheNextBatch) {
    ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
    Settings(false);
    KillDeviceWorker();
    ExpectFailure(session.Enable(false));
    EXPECT_EQ(faults.messages, std::vector<std::string>{kSaneDied});
    faults.messages.clear();
    StartBatch();
    EXPECT_EQ(Transfer(), TWRC_XFERDONE);
    EXPECT_EQ(EndTransfer(), 0);
    EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_TRUE(faults.messages.empty());
}

// ---- the WIA service's SANE devices ----

class WiaRoad : public WiaTest {
protected:
    void SetUp() override {
        WiaTest::SetUp();
        SaneWia::SetListed(true);
        folder.SetBackend("");
    }
    void TearDown() override {
        image.Reset();
        root.Reset();
        manager.Reset();
        WiaTest::TearDown();
    }

    // A small page of the first test device.
    void Open() {
        OpenDevice("sane:test:0", manager, root, image);
        for (auto [id, value] : {std::pair{WIA_IPS_XRES, 50}, {WIA_IPS_YRES, 50}, {WIA_IPS_XEXTENT, 20},
                                 {WIA_IPS_YEXTENT, 20}})
            ASSERT_EQ(WriteProperty(image.p, id, value), S_OK);
    }
    HRESULT Create() {
        manager.Reset();
        EXPECT_EQ(WiaCreateInstance(CLSID_WiaDevMgr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr, manager.Void()), S_OK);
        BSTR name = BstrFromUtf8("sane:test:0");
        const HRESULT created = manager->CreateDevice(name, &root.p);
        SysFreeString(name);
        return created;
    }
    HRESULT Scan(TBandRecorder& recorder) {
        Ref<IWiaDataTransfer> transfer;
        EXPECT_EQ(image->QueryInterface(IID_IWiaDataTransfer, transfer.Void()), S_OK);
        WIA_DATA_TRANSFER_INFO info;
        info.ulSize = sizeof info;
        return transfer->idtGetBandedData(&info, &recorder);
    }

    Watchdog watchdog{std::chrono::seconds(90)};
    SaneSourceFolder folder;
    SaneFaultScope faults;
    Ref<IWiaDevMgr> manager;
    Ref<IWiaItem> root;
    Ref<IWiaItem> image;
};

// A device whose worker failed while it opened rests: opened again at once
// it is out of reach without a worker or a second message, and after the
// rest it opens.
TEST_F(WiaRoad, ADeviceThatFailedToOpenRestsAWhile) {
    faults.Set("crash:open");
    EXPECT_EQ(Create(), WIA_ERROR_OFFLINE);
    faults.Clear();
    EXPECT_EQ(Create(), WIA_ERROR_OFFLINE);
    EXPECT_EQ(root.p, nullptr);
    EXPECT_EQ(faults.messages, std::vector<std::string>{kSaneDied});
    std::this_thread::sleep_for(std::chrono::milliseconds(SaneFaultScope::kRestMs + 100));
    EXPECT_EQ(Create(), S_OK);
    EXPECT_EQ(faults.messages.size(), 1u);
}

TEST_F(WiaRoad, AWorkerKilledBetweenScansFailsOnlyTheNextScan) {
    Open();
    KillDeviceWorker();
    TBandRecorder failed;
    EXPECT_EQ(Scan(failed), WIA_ERROR_OFFLINE);
    EXPECT_TRUE(failed.pages.empty());
    EXPECT_EQ(faults.messages, std::vector<std::string>{kSaneDied});
    faults.messages.clear();
    TBandRecorder next;
    EXPECT_EQ(Scan(next), S_OK);
    EXPECT_EQ(next.pages.size(), 1u);
    EXPECT_TRUE(faults.messages.empty());
}

}  // namespace
