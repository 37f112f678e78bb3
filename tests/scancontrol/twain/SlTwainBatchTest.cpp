// Acquisition batches of the TWAIN client against the virtual scanner's log.
#include "tests/scancontrol/twain/TwainClientFixture.h"

namespace {

// One batch: what the virtual source is told to do, how the client is set up, and what must be
// seen afterwards.
struct BatchRow {
    const char* name;
    const char* script;
    bool multiImage;
    bool useInterface;
    // Zero sets no limit.
    int imagesToRead;
    bool keepImages;
    // One letter for each event in the order fired: A for OnAcquire, F for OnFinish, C for
    // OnCancel.
    const char* events;
    // Stays 0 in the rows without multiImage, even when an image arrived.
    int pageCount;
    // Without keepImages a batch of several pages ends with one image, so five pages can give a
    // count of 1.
    int imageCount;
    int transfers;  // native transfers the source saw
    int resets;     // transfers dropped with MSG_RESET
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BatchRow; without
// it a failing row would be printed as raw bytes.
void PrintTo(const BatchRow& row, std::ostream* out) { *out << row.name; }

// Ends with a newline so that more script lines can be appended.
constexpr const char* kFeeder5 = "pages = 5\nCAP_FEEDERENABLED = one BOOL 1\n";

// A failed page still counts as a transfer: failing page 2 of 3 gives three transfers but two
// pages. When the pending pages run out there is nothing to reset, while a batch that stops early
// drops the rest with one reset, as when single mode takes one of five sheets. F alone ends a
// batch that delivered what was wanted or skipped bad sheets; F then C ends one that got no page
// or was broken off.
const BatchRow kBatches[] = {
    {"single flatbed page", "", false, false, 0, false, "AF", 0, 1, 1, 0},
    {"single page that fails", "page.1 = fail\n", false, false, 0, false, "FC", 0, 0, 1, 0},
    {"single page with dialog", "dialog = scan\n", false, true, 0, false, "AF", 0, 1, 1, 0},
    {"single page from a full feeder", kFeeder5, false, false, 0, false, "AF", 0, 1, 1, 1},
    {"multi feeder exact count", kFeeder5, true, false, 0, false, "AAAAAF", 5, 1, 5, 0},
    {"multi feeder kept images", kFeeder5, true, false, 0, true, "AAAAAF", 5, 5, 5, 0},
    {"multi feeder unknown count", "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\npending = unknown\n", true, false, 0,
     true, "AAAF", 3, 3, 3, 0},
    {"multi limited to two", kFeeder5, true, false, 2, true, "AAF", 2, 2, 2, 1},
    // One bad sheet costs that sheet; the batch goes on.
    {"multi cancel on page 3", "pages = 5\nCAP_FEEDERENABLED = one BOOL 1\npage.3 = cancel\n", true, false, 0, true,
     "AAAAF", 4, 4, 5, 0},
    {"multi failure on page 2", "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\npage.2 = fail\n", true, false, 0, true,
     "AAF", 2, 2, 3, 0},
    {"multi failures of two kinds",
     "pages = 4\nCAP_FEEDERENABLED = one BOOL 1\npending = unknown\npage.2 = fail\npage.3 = cancel\n", true, false, 0,
     true, "AAF", 2, 2, 4, 0},
    {"multi failure then jam",
     "pages = 5\nCAP_FEEDERENABLED = one BOOL 1\npending = unknown\npage.2 = fail\npage.3 = jam\n", true, false, 0,
     true, "AFC", 1, 1, 4, 1},
    // A failure that repeats, or a count that stalls, ends the batch.
    {"multi failure repeating",
     "pages = 5\nCAP_FEEDERENABLED = one BOOL 1\npending = unknown\npage.2 = fail\npage.3 = fail\n", true, false, 0,
     true, "AFC", 1, 1, 3, 1},
    {"multi jam with unknown count",
     "pages = 5\nCAP_FEEDERENABLED = one BOOL 1\npending = unknown\npage.2 = jam\n", true, false, 0, true, "AFC", 1, 1,
     3, 1},
    {"multi jam with exact count", "pages = 5\nCAP_FEEDERENABLED = one BOOL 1\npage.2 = jam\n", true, false, 0, true,
     "AFC", 1, 1, 2, 1},
    {"multi failing end of transfer",
     "pages = 3\nCAP_FEEDERENABLED = one BOOL 1\npending = unknown\nfail.endxfer = 1\n", true, false, 0, true, "AF",
     1, 1, 1, 1},
    {"multi with dialog", "pages = 2\nCAP_FEEDERENABLED = one BOOL 1\ndialog = scan\n", true, true, 0, true, "AAF", 2,
     2, 2, 0},
    {"null image handle", "page.1 = null\n", false, false, 0, false, "FC", 0, 0, 1, 0},
    {"short image block", "page.1 = short\n", false, false, 0, false, "FC", 0, 0, 1, 0},
    {"dialog closed before scanning", "dialog = close\n", true, true, 0, false, "FC", 0, 0, 0, 0},
};

// TwainClient is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Batches : public TwainClient, public ::testing::WithParamInterface<BatchRow> {};

TEST_P(Batches, EndClosedWithTheirEventsAndCounts) {
    const BatchRow& row = GetParam();
    TslTwain& twain = Client(std::string("ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n"
                                         "ICAP_YRESOLUTION = range FIX32 20 600 1 current 20\n") +
                             row.script);
    twain.MultiImage = row.multiImage;
    twain.UseInterface = row.useInterface;
    twain.SetImagesToRead(row.imagesToRead);
    twain.KeepImages = row.keepImages;
    twain.Acquire();
    // Acquire returns while the batch is still running; the pages arrive as messages are pumped.
    EXPECT_FALSE(twain.Finished);
    // The empty text means that no exception came out of the pump.
    EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "");
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.Acquiring);
    EXPECT_FALSE(twain.SourceOpen);
    EXPECT_EQ(recorder.events, row.events);
    EXPECT_EQ(twain.PageCount, row.pageCount);
    EXPECT_EQ(twain.ImageCount, row.imageCount);
    EXPECT_EQ(Log({"DAT_IMAGENATIVEXFER/MSG_GET"}).size(), static_cast<size_t>(row.transfers));
    // The numbers are TWAIN states: the reset takes the source from 6, transfer ready, back to 5,
    // enabled. Only then can it be disabled and closed.
    EXPECT_EQ(Log({"DAT_PENDINGXFERS/MSG_RESET 6->5"}).size(), static_cast<size_t>(row.resets));
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

INSTANTIATE_TEST_SUITE_P(Table, Batches, ::testing::ValuesIn(kBatches), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in a test name, so two rows whose
    // names differ only in punctuation would collide. The cast matters because isalnum is
    // undefined for negative char values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// The limit counts inside OnAcquire; the sheets left are dropped after OnFinish.
TEST_F(TwainClient, ALimitedBatchCountsInOnAcquireAndResetsAfterOnFinish) {
    TslTwain& twain = Client(std::string(kFeeder5) + "ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
    twain.MultiImage = true;
    twain.SetImagesToRead(2);
    std::vector<int> counted;
    size_t logAtFinish = 0;
    // PageCount already includes the page being delivered, which is why the first call sees 1.
    twain.OnAcquire = [&](TslTwain* sender) { counted.push_back(sender->PageCount); };
    // The log length at this moment splits the log: the entry before it was written before
    // OnFinish, and the entry at that index is the first one written after.
    twain.OnFinish = [&](TslTwain*) { logAtFinish = folder.Log("scanner").size(); };
    twain.Acquire();
    EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "");
    EXPECT_EQ(counted, (std::vector<int>{1, 2}));
    const std::vector<std::string> log = folder.Log("scanner");
    // Both bounds are needed before indexing: logAtFinish - 1 would wrap around at zero, and
    // logAtFinish itself must be a valid index.
    ASSERT_GT(logAtFinish, 0u);
    ASSERT_LT(logAtFinish, log.size());
    // Two of five sheets have been transferred, so ending the second transfer reports three still
    // pending; the reset brings that to 0.
    EXPECT_EQ(log[logAtFinish - 1], "DG_CONTROL/DAT_PENDINGXFERS/MSG_ENDXFER 7->6 TWRC_SUCCESS count=3");
    EXPECT_EQ(log[logAtFinish], "DG_CONTROL/DAT_PENDINGXFERS/MSG_RESET 6->5 TWRC_SUCCESS count=0");
}

// The feeder is cleared while the source is still enabled, after the reset.
TEST_F(TwainClient, AFeederBatchClearsThePageWhenTheFeederIsInUse) {
    folder.AddSource("scanner", "");
    for (const bool autoFeed : {true, false}) {
        SCOPED_TRACE(autoFeed ? "auto feed" : "no auto feed");
        // The log is removed so that entries from the previous round are not counted.
        std::filesystem::remove(folder.LogPath("scanner"));
        folder.SetScript("scanner", std::string(kFeeder5) + "CAP_AUTOFEED = one BOOL " + (autoFeed ? "1" : "0") +
                                        "\nICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
        TslTwain& twain = NewClient(0);
        twain.MultiImage = true;
        twain.SetImagesToRead(1);
        twain.Acquire();
        PumpUntilFinished(twain);
        const std::vector<std::string> cleared = Log({"CAP_CLEARPAGE ONEVALUE BOOL 1"});
        EXPECT_EQ(cleared, autoFeed ? std::vector<std::string>{"DG_CONTROL/DAT_CAPABILITY/MSG_SET 5->5 TWRC_SUCCESS "
                                                               "CAP_CLEARPAGE ONEVALUE BOOL 1"}
                                    : std::vector<std::string>{});
        // The client goes before the next round starts, which keeps anything it still logs out of
        // the new round's log.
        client.reset();
    }
}

// The first scan delivers two pages and is reset at the limit. The second delivers only one, since
// the limit of two has already been reached by then, and is reset too. That gives three A's and
// three images before the close request adds F and C.
TEST_F(TwainClient, KeptOpenDialogRunsTwoBatchesUntilTheUserCloses) {
    TslTwain& twain = Client("pages = 5\nCAP_FEEDERENABLED = one BOOL 1\ndialog = scan scan close\n"
                             "ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
    twain.MultiImage = twain.UseInterface = twain.KeepInterfaceOpen = twain.KeepImages = true;
    twain.SetImagesToRead(2);
    twain.Acquire();
    EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "");
    // The first batch stops at the limit with pages pending: reset, not left in state 6.
    EXPECT_EQ(Log({"DAT_PENDINGXFERS/MSG_RESET 6->5"}).size(), 2u);
    EXPECT_EQ(recorder.events, "AAAFC");
    EXPECT_EQ(twain.ImageCount, 3);
    EXPECT_TRUE(twain.Finished);
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

TEST_F(TwainClient, KeptOpenBatchStaysEnabledUntilCloseRequest) {
    TslTwain& twain = Client("dialog = scan\nICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
    twain.MultiImage = twain.UseInterface = twain.KeepInterfaceOpen = true;
    twain.Acquire();
    // The wait is bounded because this batch does not end by itself: after its one page the dialog
    // stays open and the script holds no close.
    PumpUntilFinished(twain, 300);
    EXPECT_EQ(recorder.events, "A");
    EXPECT_FALSE(twain.Finished);
    EXPECT_TRUE(twain.Acquiring);
    EXPECT_TRUE(twain.Busy());
}

TEST_F(TwainClient, EnableCancelledEndsQuietly) {
    TslTwain& twain = Client("fail.enable = cancel\n");
    // No messages are pumped here: the refusal comes back inside Acquire, which ends the batch
    // before it returns, without an exception or an event.
    twain.Acquire();
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.SourceOpen);
    EXPECT_EQ(recorder.events, "");
}

TEST_F(TwainClient, EnableFailureRaisesAfterClosing) {
    TslTwain& twain = Client("fail.enable = failure\n");
    // A try block is used so that the text can be checked too. FAIL returns from the test, so the
    // checks below run only after the expected exception.
    try {
        twain.Acquire();
        FAIL() << "no error";
    } catch (const ETwainError& error) {
        EXPECT_STREQ(error.what(), "Error while acquiring image from Twain device");
    }
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.Acquiring);
    EXPECT_FALSE(twain.SourceOpen);
}

TEST_F(TwainClient, RaisingHandlerEndsTheBatchThenPassesOn) {
    TslTwain& twain = Client("pages = 3\nCAP_FEEDERENABLED = one BOOL 1\n");
    twain.MultiImage = true;
    // The exception stops the batch after its first page. The client ends that one transfer,
    // closes the source and fires OnCancel without OnFinish, and only then does the exception
    // leave the pump.
    twain.OnAcquire = [this](TslTwain*) {
        recorder.events += 'A';
        throw Exception("handler failed");
    };
    twain.Acquire();
    EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "handler failed");
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.Acquiring);
    EXPECT_FALSE(twain.SourceOpen);
    EXPECT_EQ(recorder.events, "AC");
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
    EXPECT_EQ(Log({"MSG_ENDXFER 7->"}).size(), 1u);
}

TEST_F(TwainClient, FailingCloseAtBatchEndIsRetriedAndReported) {
    // The page itself arrives, hence A and F. The close that fails once adds C and the error text,
    // yet the source still ends up closed.
    TslTwain& twain = Client("fail.close = once\n");
    twain.Acquire();
    EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "Error while unloading Twain device");
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.SourceOpen);
    EXPECT_EQ(recorder.events, "AFC");
}

TEST_F(TwainClient, AcquireWhileTheSourceIsEnabledRaises) {
    TslTwain& twain = Client("pages = 2\nCAP_FEEDERENABLED = one BOOL 1\n");
    twain.MultiImage = true;
    std::vector<std::string> refusals;
    // The error is caught here because an exception leaving a handler would end the batch.
    auto acquireAgain = [&](TslTwain* sender) {
        try {
            sender->Acquire();
        } catch (const ETwainError& error) {
            refusals.push_back(error.what());
        }
    };
    twain.OnAcquire = [&](TslTwain* sender) {
        recorder.events += 'A';
        acquireAgain(sender);
    };
    twain.OnFinish = [&](TslTwain* sender) {  // a feeder batch's source is still enabled here
        recorder.events += 'F';
        acquireAgain(sender);
    };
    twain.Acquire();
    acquireAgain(&twain);  // enabled, waiting for its first page
    PumpUntilFinished(twain);
    EXPECT_EQ(recorder.events, "AAF");
    // One refusal comes from the call right after Acquire, two from the two pages and one from
    // OnFinish. The single MSG_ENABLEDS below shows that none of them reached the source.
    EXPECT_EQ(refusals, std::vector<std::string>(4, "Twain device is busy acquiring"));
    EXPECT_EQ(Log({"MSG_ENABLEDS"}).size(), 1u);
    EXPECT_EQ(twain.PageCount, 2);
}

// A first batch that ends without an image, and the event from which a second one is started.
struct RetryRow {
    const char* name;
    const char* script;
    char retryOn;  // the event whose handler acquires again, once
    const char* retryScript;  // what the source does then
    const char* events;
};

// OnCancel, and OnFinish of a close request, come after the source has
// closed: an acquisition started there runs.
TEST_F(TwainClient, AcquireFromTheEventsAfterTheCloseStartsAgain) {
    // In the first row the failed page gives F and C, and the batch started from C adds A and F.
    // In the second the new batch starts inside F, yet the old batch's C still comes before the
    // new A, because pages arrive only through the pump.
    const RetryRow rows[] = {
        {"cancel of a failed page", "page.1 = fail\n", 'C', "", "FCAF"},
        {"finish of a close request", "dialog = close\n", 'F', "dialog = scan\n", "FCAF"},
        {"cancel of a close request", "dialog = close\n", 'C', "dialog = scan\n", "FCAF"},
    };
    folder.AddSource("scanner", "");
    for (const RetryRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(folder.LogPath("scanner"));
        folder.SetScript("scanner", std::string(row.script) + "ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
        TslTwain& twain = NewClient(0);
        // The dialog is switched on just for the rows whose script mentions it.
        twain.UseInterface = std::string(row.script).find("dialog") != std::string::npos;
        recorder.events.clear();
        bool retried = false;
        auto retry = [&](char event, TslTwain* sender) {
            recorder.events += event;
            // Without the retried flag, the second batch's own F would start a third batch in the
            // row that retries on F.
            if (event != row.retryOn || retried) return;
            retried = true;
            // The script is replaced before Acquire so that the second batch meets the new
            // behaviour.
            folder.SetScript("scanner", row.retryScript);
            sender->Acquire();
        };
        twain.OnAcquire = [&](TslTwain* sender) { retry('A', sender); };
        twain.OnFinish = [&](TslTwain* sender) { retry('F', sender); };
        twain.OnCancel = [&](TslTwain* sender) { retry('C', sender); };
        twain.Acquire();
        EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "");
        EXPECT_EQ(recorder.events, row.events);
        EXPECT_EQ(Log({"MSG_ENABLEDS", "TWRC_SUCCESS"}).size(), 2u);
        // Only the second batch delivers an image.
        EXPECT_EQ(twain.ImageCount, 1);
        EXPECT_TRUE(twain.Finished);
        EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
        client.reset();
    }
}

TEST_F(TwainClient, DestroyedFromItsOwnEventStepsTheSourceDown) {
    TslTwain& twain = Client("pages = 3\nCAP_FEEDERENABLED = one BOOL 1\n");
    twain.MultiImage = true;
    // After the reset the reference twain dangles, so the rest of the test looks only at client,
    // folder and recorder. The letter is recorded first because the handler belongs to the client
    // and may go with it.
    twain.OnAcquire = [this](TslTwain*) {
        recorder.events += 'A';
        client.reset();
    };
    twain.Acquire();
    for (int i = 0; i < 200 && client == nullptr && folder.Log("scanner").back().find("CLOSEDS") == std::string::npos;
         ++i)
        ProcessMessages();
    ProcessMessages();
    EXPECT_EQ(recorder.events, "A");
    EXPECT_EQ(LastLogLine(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

TEST_F(TwainClient, DestructorNeverThrowsAndRemovesItsWindow) {
    TslTwain& twain = Client("fail.close = always\n");
    twain.OpenSource();
    ASSERT_TRUE(twain.SourceOpen);
    // The handle is copied first, since the client cannot be asked for it once it is gone.
    const HWND window = twain.Window();
    EXPECT_NO_THROW(client.reset());
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(TwainClient, FileTransferWritesTheFileWithoutEvents) {
    TslTwain& twain = Client("ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
    twain.FileMode = true;
    twain.FileName = (folder.Root() / "page.bmp").string();
    twain.Acquire();
    PumpUntilFinished(twain);
    EXPECT_TRUE(twain.Finished);
    EXPECT_EQ(recorder.events, "");
    EXPECT_TRUE(std::filesystem::exists(twain.FileName));
    // Mechanism 1 is TWAIN's file transfer, and format 2 below is BMP.
    EXPECT_EQ(Log({"ICAP_XFERMECH ONEVALUE UINT16 1"}).size(), 1u);
    EXPECT_EQ(Log({"DAT_SETUPFILEXFER/MSG_SET", "format=2"}).size(), 1u);
}

// The same failing close in a native batch fires A, F and C. In file mode the error is still
// raised but no event fires.
TEST_F(TwainClient, FailingFileBatchEndsWithoutEvents) {
    TslTwain& twain = Client("fail.close = once\nICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
    twain.FileMode = true;
    twain.FileName = (folder.Root() / "page.bmp").string();
    twain.Acquire();
    EXPECT_EQ(MessageOf(PumpUntilFinished(twain)), "Error while unloading Twain device");
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.SourceOpen);
    EXPECT_EQ(recorder.events, "");
}

TEST_F(TwainClient, FileNameOfMoreThan255CharactersEndsSilently) {
    TslTwain& twain = Client("");
    twain.FileMode = true;
    // TWAIN's file name field holds 255 characters and a terminator, so 256 cannot be passed on.
    // Acquire then finishes at once without enabling the source and without an error.
    twain.FileName = std::string(256, 'x');
    twain.Acquire();
    EXPECT_TRUE(twain.Finished);
    EXPECT_TRUE(Log({"MSG_ENABLEDS"}).empty());
    // Builds a path of exactly 255 characters, counting one for the separator: a root of 20
    // characters leaves 234 for the name. The root must be shorter than 254, or the unsigned
    // subtraction leaves no name or wraps.
    twain.FileName = (folder.Root() / std::string(255 - folder.Root().string().size() - 1, 'y')).string();
    ASSERT_EQ(twain.FileName.size(), 255u);
    twain.Acquire();
    PumpUntilFinished(twain);
    EXPECT_TRUE(std::filesystem::exists(twain.FileName));
}

TEST_F(TwainClient, SecondAcquireKeepsOrClearsThePages) {
    TslTwain& twain = Client("pages = 2\nCAP_FEEDERENABLED = one BOOL 1\n"
                             "ICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
    // KeepImages makes ImageCount follow PageCount; otherwise only one image would remain after
    // each batch.
    twain.MultiImage = twain.KeepImages = true;
    // Two batches of two pages add up to four while clearing is off; the third batch, with
    // clearing on, starts from nothing and ends at two.
    twain.ClearBeforeAcquire = false;
    twain.Acquire();
    PumpUntilFinished(twain);
    twain.Acquire();
    PumpUntilFinished(twain);
    EXPECT_EQ(twain.PageCount, 4);
    EXPECT_EQ(twain.ImageCount, 4);
    twain.ClearBeforeAcquire = true;
    twain.Acquire();
    PumpUntilFinished(twain);
    EXPECT_EQ(twain.PageCount, 2);
    EXPECT_EQ(twain.ImageCount, 2);
}

}  // namespace
