// Scans of the virtual scanner through the control, driven the way the
// program drives it: the values set before vsStartAcquire, one OnPostScan
// per transfer, and the page written from inside the handler.
#include "tests/platform/outertwain/OuterTwainFixture.h"

#include "platform/twaindsm/VscanPage.h"
#include "tests/platform/twaindsm/ScannerDialog.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no exception, so a page that was never
// written shows up as a mismatch in the comparison.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The defaults give a small page: 2 x 1 inches at 50 dpi is 100 x 50 pixels.
struct ScanValues {
    LONG pixelType = 1;
    LONG resolution = 50;
    float right = 2, bottom = 1;  // inches; right 0: no layout
    bool feeder = false;
};

// The page the virtual scanner draws for these values (paper 8.5 x 14).
Bytes ExpectedPage(const ScanValues& values, int pageNumber) {
    // The result is compared byte for byte with the file the control wrote, so each value here
    // must equal what the scan sent. Page numbers start at 1 and tell the pages of a batch apart.
    VscanPageRequest request;
    request.dpiX = request.dpiY = values.resolution;
    request.pixelType = values.pixelType;
    request.paperWidth = 8.5;
    request.paperHeight = 14;
    request.right = values.right;
    request.bottom = values.bottom;
    request.pageNumber = pageNumber;
    return VscanRenderBmpFile(request);
}

// Adds a Qt application and a page handler to the fixture. The scan helpers set the properties and
// call vsStartAcquire; the handler runs during that call and fills pages and errors, which the
// tests read once it has returned. A test that replaces sink.onPostScan gets neither list filled.
class ScanTest : public OuterTwainTest {
protected:
    void SetUp() override {
        // Qt widgets such as the source's dialog need a living QApplication, so it is made before
        // the fixture's setup and destroyed after its teardown.
        application = std::make_unique<QApplication>(argc, argv);
        OuterTwainTest::SetUp();
        // The program's page arrival: write the page at once, keep its bytes.
        sink.onPostScan = [this](LONG flag) -> std::string {
            // The error is read inside the handler, while it still belongs to this transfer; a
            // later successful scan sets the code back to 0.
            if (flag != kOuterTwainTransferDone) {
                errors.emplace_back(GetInteger(control, OuterTwainDispid::vsErrorCode),
                                    GetText(control, OuterTwainDispid::vsErrorText));
                return "";
            }
            EXPECT_EQ(PutInteger(control, OuterTwainDispid::fileFormat, kOuterTwainBmpFormat), S_OK);
            // Index 0 is the page just delivered, since PrepareScan sets maxImages to 1. Each page
            // overwrites the same file, so its bytes are read before the handler returns. The
            // empty string returned tells the control to go on.
            EXPECT_EQ(WriteImage(control, 0, Path("twain.bmp")), S_OK);
            pages.push_back(ReadBytes(Path("twain.bmp")));
            return "";
        };
    }
    void TearDown() override {
        OuterTwainTest::TearDown();
        application.reset();
    }

    // The program's order for a scan without the source's dialog.
    HRESULT ScanWithoutDialog(const ScanValues& values) {
        // A source that is already open is reused, so a second scan in the same test continues
        // with the same source and does not load its script afresh.
        if (GetInteger(control, OuterTwainDispid::vsSourceOpen) == 0) { EXPECT_EQ(control->vsOpenSource(), S_OK); }
        PrepareScan();
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::showUI, 0), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::unitOfMeasure, 0), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::pixelType, values.pixelType), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::resolution, values.resolution), S_OK);
        if (values.right > 0) { EXPECT_EQ(control->vsSetLayout(0, 0, values.right, values.bottom), S_OK); }
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::feederEnabled, values.feeder ? 1 : 0), S_OK);
        // In TWAIN a transfer count of -1 means as many pages as the source has. Without the
        // feeder the property is left as it was.
        if (values.feeder) { EXPECT_EQ(PutInteger(control, OuterTwainDispid::xferCount, -1), S_OK); }
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::autoFeed, values.feeder ? 1 : 0), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::duplexEnabled, 0), S_OK);
        return control->vsStartAcquire();
    }

    // Neither resolution, pixel type nor layout is set here, because the values from the source's
    // dialog are to apply.
    HRESULT ScanWithDialog(bool disableAfterAcquire) {
        if (GetInteger(control, OuterTwainDispid::vsSourceOpen) == 0) { EXPECT_EQ(control->vsOpenSource(), S_OK); }
        PrepareScan();
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::showUI, 1), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::disableAfterAcquire, disableAfterAcquire ? 1 : 0), S_OK);
        return control->vsStartAcquire();
    }

    // The values common to both kinds of scan. With maxImages at 1 a new page pushes out the one
    // before, so a handler has to write each page as it arrives.
    void PrepareScan() {
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::transferMode, 0), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::maxImages, 1), S_OK);
        EXPECT_EQ(PutInteger(control, OuterTwainDispid::autoCleanBuffer, 1), S_OK);
        EXPECT_EQ(PutText(control, OuterTwainDispid::appProductName, "Leafmint"), S_OK);
    }

    // Counts how often a capability was set, from the log of the source named "scanner"; a test
    // using this must give its source that name.
    size_t SetCount(const std::string& capability) {
        return folder.LogWith("scanner", {"DAT_CAPABILITY/MSG_SET", capability}).size();
    }

    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // members and stand before it, which also makes them outlive it.
    int argc = 1;
    char name[5] = "test";
    char* argv[1] = {name};
    std::unique_ptr<QApplication> application;
    Watchdog watchdog{std::chrono::seconds(60)};
    std::vector<Bytes> pages;
    std::vector<std::pair<LONG, std::string>> errors;
};

TEST_F(ScanTest, ScanWithoutDialogDeliversThePageAsTheSourceDrewIt) {
    folder.AddSource("scanner", "feeder = no\n");
    const ScanValues values;
    ASSERT_EQ(ScanWithoutDialog(values), S_OK);
    EXPECT_EQ(sink.flags, std::vector<LONG>{kOuterTwainTransferDone});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], ExpectedPage(values, 1));
    const QImage image(QString::fromStdString(Path("twain.bmp")));
    // 2 inches at 50 dpi make 100 pixels across and 1 inch makes 50 down. Qt reads the file here
    // as an independent check that it is a valid BMP.
    EXPECT_EQ(image.width(), 100);
    EXPECT_EQ(image.height(), 50);

    // The log shows what reached the source: each value once, the one resolution on both axes, and
    // the frame as given. The final step from state 5 to 4 disables the source but leaves it open.
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_ENABLEDS", "ShowUI=0"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"ICAP_PIXELTYPE", "UINT16 1"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"ICAP_XRESOLUTION", "FIX32 50"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"ICAP_YRESOLUTION", "FIX32 50"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"ICAP_XFERMECH", "UINT16 0"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"DAT_IMAGELAYOUT/MSG_SET", "frame=0,0,2,1"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_DISABLEDS 5->4"}).size(), 1u);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 1) << "closing is the caller's step";
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsErrorCode), 0);
}

TEST_F(ScanTest, FeederPagesEachRaiseOnePostScanWithTheirOwnPage) {
    folder.AddSource("scanner", "pages = 3\n");
    ScanValues values;
    values.pixelType = 2;
    values.feeder = true;
    ASSERT_EQ(ScanWithoutDialog(values), S_OK);
    EXPECT_EQ(sink.flags, std::vector<LONG>(3, kOuterTwainTransferDone));
    ASSERT_EQ(pages.size(), 3u);
    // Each page is compared with the drawing for its own number, so a page delivered twice or out
    // of order fails.
    for (int page = 1; page <= 3; ++page) EXPECT_EQ(pages[page - 1], ExpectedPage(values, page)) << page;
    EXPECT_EQ(folder.LogWith("scanner", {"CAP_FEEDERENABLED", "BOOL 1"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"CAP_XFERCOUNT", "INT16 -1"}).size(), 1u);

    // maxImages 1 keeps only the newest page.
    EXPECT_EQ(WriteImage(control, 1, Path("second.bmp")), E_FAIL);
    EXPECT_EQ(LastErrorText(), "There is no image 1 to write");
    ASSERT_EQ(WriteImage(control, 0, Path("last.bmp")), S_OK);
    // Of the three pages the buffer holds just the last, which is therefore image 0 and equals
    // pages[2]. Asking for image 1 failed above.
    EXPECT_EQ(ReadBytes(Path("last.bmp")), pages[2]);
    // A folder that does not exist is not created; the write fails and leaves an error text.
    EXPECT_EQ(WriteImage(control, 0, Path("missing/last.bmp")), E_FAIL);
    EXPECT_NE(LastErrorText(), "");
}

// The steps are written out here because PrepareScan would set maxImages to 1. With 0 the pages
// stay in the buffer in the order they arrived, so index 0 is page 1 and index 2 is page 3. No
// handler is needed for that.
TEST_F(ScanTest, AllPagesAreKeptWhenNoLimitIsSet) {
    folder.AddSource("scanner", "pages = 3\n");
    ScanValues values;
    values.pixelType = 2;  // the source's own, as none is sent
    values.feeder = true;
    sink.onPostScan = nullptr;
    ASSERT_EQ(control->vsOpenSource(), S_OK);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::maxImages, 0), S_OK);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::showUI, 0), S_OK);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::feederEnabled, 1), S_OK);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::resolution, 50), S_OK);
    ASSERT_EQ(control->vsSetLayout(0, 0, 2, 1), S_OK);
    ASSERT_EQ(control->vsStartAcquire(), S_OK);
    ASSERT_EQ(sink.flags.size(), 3u);
    for (LONG index = 0; index < 3; ++index) {
        ASSERT_EQ(WriteImage(control, index, Path("page.bmp")), S_OK);
        EXPECT_EQ(ReadBytes(Path("page.bmp")), ExpectedPage(values, index + 1)) << index;
    }
}

struct DialogCase {
    const char* script;
    bool disableAfterAcquire;
    size_t pages;
};

// With disableAfterAcquire the scan ends after the first batch, so the first case gives one page.
// Without it the dialog stays up for more: the second case scans twice and ends when the dialog is
// closed.
TEST_F(ScanTest, DialogScansRunUntilTheBatchOrTheSourceEnds) {
    const DialogCase cases[] = {
        {"feeder = no\ndialog = scan close\n", true, 1},
        {"feeder = no\ndialog = scan scan close\n", false, 2},
    };
    folder.AddSource("scanner", "");
    for (const DialogCase& scan : cases) {
        SCOPED_TRACE(scan.script);
        folder.SetScript("scanner", scan.script);
        sink.flags.clear();
        pages.clear();
        ASSERT_EQ(ScanWithDialog(scan.disableAfterAcquire), S_OK);
        EXPECT_EQ(sink.flags, std::vector<LONG>(scan.pages, kOuterTwainTransferDone));
        EXPECT_EQ(pages.size(), scan.pages);
        EXPECT_EQ(folder.LogWith("scanner", {"MSG_ENABLEDS", "ShowUI=1"}).size(), 1u);
        EXPECT_EQ(folder.LogWith("scanner", {"MSG_DISABLEDS 5->4"}).size(), 1u);
        // Both counts are unsigned, so a sum of 0 means that neither capability was set.
        EXPECT_EQ(SetCount("ICAP_XRESOLUTION") + SetCount("ICAP_PIXELTYPE"), 0u) << "the dialog's values rule";
        EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 1);
        ASSERT_EQ(control->vsCloseSource(), S_OK);
        // The log grows from scan to scan. It is removed once the source is closed, so that the
        // counts of 1 above hold for each case by itself.
        std::filesystem::remove(folder.LogPath("scanner"));
    }
}

struct FailureCase {
    const char* outcome;
    LONG flag;
    LONG errorCode;
    const char* errorText;
};

// A failed transfer does not fail vsStartAcquire, which returns S_OK; the program learns of it
// from the flag, vsErrorCode and vsErrorText. A cancelled one has its own flag, with code 0 and no
// text.
TEST_F(ScanTest, FailedTransfersRaisePostScanWithTheirFlagAndError) {
    const FailureCase cases[] = {
        {"jam", kOuterTwainTransferFailed, TWCC_PAPERJAM, "Paper jam"},
        {"fail", kOuterTwainTransferFailed, TWCC_BUMMER, "The scanner failed"},
        {"null", kOuterTwainTransferFailed, TWCC_BUMMER, "The scanner returned no image"},
        {"short", kOuterTwainTransferFailed, TWCC_BUMMER, "The scanner returned a damaged image"},
        {"cancel", kOuterTwainTransferCancelled, 0, ""},
    };
    folder.AddSource("scanner", "");
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.outcome);
        folder.SetScript("scanner", std::string("feeder = no\npage.1 = ") + failure.outcome + "\n");
        sink.flags.clear();
        pages.clear();
        errors.clear();
        ASSERT_EQ(ScanWithoutDialog(ScanValues()), S_OK);
        EXPECT_EQ(sink.flags, std::vector<LONG>{failure.flag});
        // The handler in SetUp adds an entry for any flag but done, so a cancelled transfer is
        // listed too, as code 0 with an empty text.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::make_pair(failure.errorCode, std::string(failure.errorText)));
        EXPECT_TRUE(pages.empty());

        // The source is left ready for the next scan, which succeeds.
        sink.flags.clear();
        ASSERT_EQ(ScanWithoutDialog(ScanValues()), S_OK);
        EXPECT_EQ(sink.flags, std::vector<LONG>{kOuterTwainTransferDone});
        // The success has to clear the code left by the failure before it.
        EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsErrorCode), 0);
        ASSERT_EQ(control->vsCloseSource(), S_OK);
    }
}

// One batch with its expected course: flags has an entry for each OnPostScan, while pages lists
// just the sheets that were delivered.
struct FeederFailureCase {
    const char* name;
    const char* script;
    std::vector<LONG> flags;
    std::vector<int> pages;  // the page numbers delivered, in order
    size_t resets;           // transfers dropped with MSG_RESET
};

constexpr LONG kDone = kOuterTwainTransferDone, kFailed = kOuterTwainTransferFailed,
               kCancelled = kOuterTwainTransferCancelled;

// A single failure skips its sheet: with sheet 2 of 4 failing, pages 1, 3 and 4 arrive. A failure
// followed by a cancel still goes on to sheet 4. The same failure twice running, or a jam, ends
// the batch, and the sheets that remain are dropped with one MSG_RESET.
TEST_F(ScanTest, ABadSheetCostsThatSheetUnlessTheFailureStays) {
    const FeederFailureCase cases[] = {
        {"one failed sheet", "pages = 4\npage.2 = fail\n", {kDone, kFailed, kDone, kDone}, {1, 3, 4}, 0},
        {"failures of two kinds", "pages = 4\npending = unknown\npage.2 = fail\npage.3 = cancel\n",
         {kDone, kFailed, kCancelled, kDone}, {1, 4}, 0},
        {"a failure that repeats", "pages = 5\npending = unknown\npage.2 = fail\npage.3 = fail\n",
         {kDone, kFailed, kFailed}, {1}, 1},
        {"a jam that stays", "pages = 5\npage.2 = jam\n", {kDone, kFailed}, {1}, 1},
    };
    folder.AddSource("scanner", "");
    ScanValues values;
    values.feeder = true;
    for (const FeederFailureCase& batch : cases) {
        SCOPED_TRACE(batch.name);
        folder.SetScript("scanner", batch.script);
        sink.flags.clear();
        pages.clear();
        ASSERT_EQ(ScanWithoutDialog(values), S_OK);
        EXPECT_EQ(sink.flags, batch.flags);
        // The sizes must match before the loop, which indexes batch.pages by the number of pages
        // that arrived.
        ASSERT_EQ(pages.size(), batch.pages.size());
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i], ExpectedPage(values, batch.pages[i])) << i;
        EXPECT_EQ(folder.LogWith("scanner", {"MSG_RESET"}).size(), batch.resets);
        ASSERT_EQ(control->vsCloseSource(), S_OK);
        std::filesystem::remove(folder.LogPath("scanner"));
    }
}

// Here no transfer has begun, so the failure is the result of vsStartAcquire itself and not an
// OnPostScan flag.
TEST_F(ScanTest, SourceThatCannotStartFailsTheCallWithoutPostScan) {
    folder.AddSource("scanner", "fail.enable = failure\n");
    EXPECT_EQ(ScanWithoutDialog(ScanValues()), E_FAIL);
    EXPECT_EQ(LastErrorText(), "The TWAIN source cannot start the scan: The scanner reported an error");
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsErrorCode), TWCC_OPERATIONERROR);

    // The failed start left the source open. It is closed so that the next scan opens it anew with
    // the changed script.
    ASSERT_EQ(control->vsCloseSource(), S_OK);
    folder.SetScript("scanner", "fail.enable = cancel\n");
    EXPECT_EQ(ScanWithoutDialog(ScanValues()), S_OK);
    // The flags were not cleared in between, so this covers both attempts. A start that was
    // cancelled counts as success, yet raises nothing.
    EXPECT_TRUE(sink.flags.empty());
}

// A text returned by the handler stops the scan, becomes the control's error text and makes
// vsStartAcquire fail. The handler also tries to start a second scan, which must be refused while
// the first is running, and that refusal must not replace "Disk full".
TEST_F(ScanTest, FailingHandlerEndsTheScanWithItsMessage) {
    folder.AddSource("scanner", "pages = 3\n");
    HRESULT nestedStart = S_OK;
    sink.onPostScan = [&](LONG) -> std::string {
        nestedStart = control->vsStartAcquire();
        return "Disk full";
    };
    ScanValues values;
    values.feeder = true;
    EXPECT_EQ(ScanWithoutDialog(values), E_FAIL);
    EXPECT_EQ(LastErrorText(), "Disk full");
    EXPECT_EQ(sink.flags.size(), 1u);
    EXPECT_EQ(nestedStart, E_FAIL);
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_DISABLEDS 5->4"}).size(), 1u);

    sink.onPostScan = nullptr;
    sink.flags.clear();
    EXPECT_EQ(ScanWithoutDialog(values), S_OK);
    // The source stayed open with its feeder partly used: one of three pages went to the failing
    // handler, so two are left for this scan.
    EXPECT_EQ(sink.flags.size(), 2u) << "the pages left in the feeder";
}

// However the scan ends early, the source is disabled, its dialog goes and
// it is closed, and vsStartAcquire returns.
TEST_F(ScanTest, ClosingTheSourceInsideTheHandlerEndsTheScan) {
    folder.AddSource("scanner", "pages = 3\n");
    // This starts as E_FAIL, so the check for S_OK below also proves that the handler ran.
    HRESULT nestedClose = E_FAIL;
    sink.onPostScan = [&](LONG) -> std::string {
        nestedClose = control->vsCloseSource();
        return "";
    };
    ScanValues values;
    values.feeder = true;
    EXPECT_EQ(ScanWithoutDialog(values), S_OK);
    EXPECT_EQ(nestedClose, S_OK);
    EXPECT_EQ(sink.flags.size(), 1u);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 0);
    // A source in the middle of transfers has to be taken down state by state: MSG_RESET drops the
    // pending pages (6 to 5), then it is disabled (5 to 4) and at last closed (4 to 3), which must
    // be the final entry in the log.
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_RESET 6->5"}).size(), 1u);
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_DISABLEDS 5->4"}).size(), 1u);
    EXPECT_EQ(folder.Log("scanner").back(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

// The program may close the source and drop its last reference from inside
// the handler: the scan ends, and the control goes once vsStartAcquire has
// returned. (The sanitizer build sees a frame that outlives its object.)
TEST_F(ScanTest, ReleasingTheLastReferenceInsideTheHandlerEndsTheScan) {
    folder.AddSource("scanner", "pages = 3\n");
    bool aliveInside = false;
    sink.onPostScan = [&](LONG) -> std::string {
        EXPECT_EQ(control->vsCloseSource(), S_OK);
        // The connection is ended while point is still valid, and then both references are given
        // up. The pointers are set to null because they no longer own anything that could be
        // released later.
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        point->Release();
        point = nullptr;
        control->Release();
        control = nullptr;
        // S_FALSE means that an object still exists. It is asked inside the handler, after the
        // last outside reference has gone, when the running vsStartAcquire still needs the
        // control.
        aliveInside = OuterTwainCanUnloadNow() == S_FALSE;
        return "";
    };
    ScanValues values;
    values.feeder = true;
    // From here on control is null. ScanWithoutDialog may use it up to the call of vsStartAcquire
    // but not after it, and the checks below read just the sink, the log and the server's object
    // count.
    EXPECT_EQ(ScanWithoutDialog(values), S_OK);
    EXPECT_TRUE(aliveInside) << "the object outlives the handler that released it";
    EXPECT_EQ(OuterTwainCanUnloadNow(), S_OK);
    EXPECT_EQ(sink.flags.size(), 1u);
    EXPECT_EQ(folder.Log("scanner").back(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
}

// The script gives the dialog no steps, so the scan waits until something outside ends it. Closing
// the source and quitting the application must have the same result: S_OK, no OnPostScan, no
// dialog left and the source closed.
TEST_F(ScanTest, AWaitingDialogScanEndsWhenClosedOrWhenTheApplicationQuits) {
    folder.AddSource("scanner", "feeder = no\n");
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "vsCloseSource");
        std::filesystem::remove(folder.LogPath("scanner"));
        bool dialogWhileWaiting = false;
        HRESULT scan = E_FAIL;
        // The outer timer starts the scan from inside exec, as a program would. vsStartAcquire
        // then waits while events are still handled, so the inner timer can fire 200 ms later and
        // act during the wait.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(200, [&] {
                dialogWhileWaiting = ShownScannerDialog() != nullptr;
                if (quit) QCoreApplication::quit();
                else EXPECT_EQ(control->vsCloseSource(), S_OK);
            });
            scan = ScanWithDialog(true);
            // In the vsCloseSource round nothing has ended exec yet, so it is told to quit once
            // the scan has returned. In the other round the inner timer has already done so.
            if (!quit) QCoreApplication::quit();
        });
        EXPECT_EQ(application->exec(), 0);
        EXPECT_EQ(scan, S_OK);
        EXPECT_TRUE(dialogWhileWaiting);
        EXPECT_EQ(ShownScannerDialog(), nullptr);
        EXPECT_TRUE(sink.flags.empty());
        EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 0);
        EXPECT_EQ(folder.LogWith("scanner", {"MSG_DISABLEDS 5->4"}).size(), 1u);
        EXPECT_EQ(folder.Log("scanner").back(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
    }
}

// The values are written before any source is open, and vsStartAcquire opens one itself when
// needed. The first start sends the resolution and the second sends nothing new; after a close the
// third start opens the source again and sends it once more, which makes two.
TEST_F(ScanTest, ValuesWrittenGoToEachSourceOpenedOnce) {
    folder.AddSource("scanner", "feeder = no\n");
    sink.onPostScan = nullptr;
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::showUI, 0), S_OK);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::resolution, 50), S_OK);
    ASSERT_EQ(control->vsStartAcquire(), S_OK);
    ASSERT_EQ(control->vsStartAcquire(), S_OK);
    EXPECT_EQ(SetCount("ICAP_XRESOLUTION"), 1u) << "an open source keeps what it was sent";
    ASSERT_EQ(control->vsCloseSource(), S_OK);
    ASSERT_EQ(control->vsStartAcquire(), S_OK);
    EXPECT_EQ(SetCount("ICAP_XRESOLUTION"), 2u) << "a newly opened source is sent the values again";
    // Each of the three starts delivered one page, including the second, for which no values were
    // sent.
    EXPECT_EQ(sink.flags.size(), 3u);
}

}  // namespace
