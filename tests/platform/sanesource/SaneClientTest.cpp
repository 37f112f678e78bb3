// The SANE source under the control library's TWAIN client, as the program
// drives it: capabilities read through the client, a flatbed page and a
// feeder batch acquired with the client's own message handling.
#include "tests/platform/sanesource/SaneSourceFixture.h"

#include "scancontrol/bmpimage.h"
#include "scancontrol/slTwain.h"

#include "platform/win/MessageWindows.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the client's callbacks as letters in one string, so a test can compare their number and
// order at once: "AF" is one acquired page, then the finish. The string is not reset between
// batches.
class SaneClient : public ::testing::Test {
protected:
    // Must be called before anything uses client, which is null until then. The backend
    // configuration is written first so that it is in place when the client is created.
    TslTwain& Client(const std::string& backend = "") {
        folder.SetBackend(backend);
        client = std::make_unique<TslTwain>();
        client->OnAcquire = [this](TslTwain*) { events += 'A'; };
        client->OnFinish = [this](TslTwain*) { events += 'F'; };
        client->OnCancel = [this](TslTwain*) { events += 'C'; };
        client->UseInterface = false;
        client->SetCurrentDevice(0);
        return *client;
    }

    // The transfer advances only while messages are processed, so the loop pumps them until the
    // client reports the end or 20000 rounds have passed. A failed assertion leaves just this
    // helper, not the test that called it.
    void AcquireAndWait() {
        client->Acquire();
        for (int i = 0; i < 20000 && !client->Finished; ++i) ProcessMessages();
        ASSERT_TRUE(client->Finished);
    }

    // The client has to go first, because handles it still holds would otherwise count as leaks.
    void TearDown() override {
        client.reset();
        EXPECT_EQ(GlobalLiveHandleCount(), live);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    Watchdog watchdog{std::chrono::seconds(90)};
    SaneSourceFolder folder;
    // Taken while the fixture is built, before a client exists, as the baseline for TearDown.
    size_t live = GlobalLiveHandleCount();
    std::string events;
    std::unique_ptr<TslTwain> client;
};

TEST_F(SaneClient, ReadsTheDeviceThroughItsCapabilities) {
    TslTwain& twain = Client();
    ASSERT_EQ(twain.DeviceCount(), 2);
    EXPECT_EQ(twain.DeviceName(0), "Noname frontend-tester");
    EXPECT_TRUE(twain.Connected());
    for (int type : {0, 1, 2}) EXPECT_TRUE(twain.PixelTypeAllowed(type)) << type;
    EXPECT_FALSE(twain.PixelTypeAllowed(3));
    EXPECT_EQ(twain.XResolutionMin(), 1);
    EXPECT_EQ(twain.XResolutionMax(), 1200);
    // The backend's width is 200 mm, about 7.874 inches; the tolerance allows for the rounding of
    // the conversion.
    EXPECT_NEAR(twain.MaxWidth(), 200 / 25.4, 1e-4);
    EXPECT_TRUE(twain.HasADF());
    EXPECT_FALSE(twain.UseADF());
    EXPECT_TRUE(twain.CanDisableInterface());
    EXPECT_FALSE(twain.FileTransferSupported());
    // The arguments are left, right, top and bottom, so 2.5 is the right edge and the last 2 the
    // bottom.
    twain.SetImageLayout(0.5, 2.5, 1, 2);
    EXPECT_EQ(twain.ImageRight(), 2.5);
    EXPECT_EQ(twain.ImageBottom(), 2);
}

TEST_F(SaneClient, AcquiresAFlatbedPage) {
    TslTwain& twain = Client("test-picture \"Color pattern\"\n");
    twain.SetPixelType(TWPT_RGB);
    twain.SetResolution(50);
    twain.SetImageLayout(0, 2, 0, 1);
    AcquireAndWait();
    EXPECT_EQ(events, "AF");
    ASSERT_EQ(twain.ImageCount, 1);
    const TBMPImage* image = twain.SelectedBitmap();
    // The test backend takes its area in whole millimetres: 2 inches become
    // 51 mm, 100 pixels; 1 inch becomes 25 mm, 49 pixels.
    EXPECT_EQ(image->Width(), 100);
    EXPECT_EQ(image->Height(), 49);
    EXPECT_EQ(image->PixelFormat(), TPixelFormat::pf24bit);
    // 50 dots per inch divided by 0.0254 metres gives 1968.5, rounded up.
    EXPECT_EQ(twain.SelectedXPelsPerMeter(), 1969);
    EXPECT_FALSE(twain.SourceOpen);
}

TEST_F(SaneClient, AcquiresTheWholeFeederInOneBatch) {
    TslTwain& twain = Client();
    twain.MultiImage = true;
    twain.KeepImages = true;
    twain.SetUseADF(true);
    twain.SetPixelType(TWPT_BW);
    twain.SetResolution(20);
    AcquireAndWait();
    // Ten pages and a single finish: the batch does not finish once per page. KeepImages makes
    // ImageCount match PageCount.
    EXPECT_EQ(events, "AAAAAAAAAAF");
    EXPECT_EQ(twain.PageCount, 10);
    EXPECT_EQ(twain.ImageCount, 10);
    EXPECT_EQ(twain.SelectedBitmap()->PixelFormat(), TPixelFormat::pf1bit);
}

TEST_F(SaneClient, JammedPageEndsWithoutAnImage) {
    TslTwain& twain = Client("read-status-code \"SANE_STATUS_JAMMED\"\n");
    twain.MultiImage = true;
    twain.SetUseADF(true);
    twain.SetResolution(20);
    AcquireAndWait();
    // No page was acquired, and the finish is reported before the cancel.
    EXPECT_EQ(events, "FC");
    EXPECT_EQ(twain.ImageCount, 0);
    EXPECT_FALSE(twain.SourceOpen);
}

// A driver slower than a chunk a deadline still delivers its page whole:
// bytes go on as they come, and only the driver's silence counts.
TEST_F(SaneClient, ASlowDriverIsNotCutOff) {
    SaneFaultScope faults;
    SaneDeadlines deadlines = CurrentSaneDeadlines();
    deadlines.read = 1000;
    SetSaneDeadlines(deadlines);
    faults.Set("slow:read:50000");  // the 154 KB page takes 3 s
    TslTwain& twain = Client();
    twain.SetPixelType(TWPT_GRAY);
    twain.SetResolution(50);
    AcquireAndWait();
    EXPECT_EQ(events, "AF");
    ASSERT_EQ(twain.ImageCount, 1);
    EXPECT_EQ(twain.SelectedBitmap()->Height(), 393);  // the whole area
    EXPECT_TRUE(faults.messages.empty());
}

// One row of the fault table. pagesKept is the number of images the client must still hold after
// the faulty batch.
struct FaultCase {
    const char* fault;  // the worker's fault switch
    int pagesKept;
    const char* message;
};

// GoogleTest finds this by argument type and prints the switch in failure messages in place of the
// struct's raw bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.fault; }

class SaneClientFault : public SaneClient, public ::testing::WithParamInterface<FaultCase> {
protected:
    // A feeder batch of small line-art pages, errors of the batch passed by.
    int FeederBatch() {
        client->MultiImage = true;
        client->KeepImages = true;
        client->SetUseADF(true);
        client->SetPixelType(TWPT_BW);
        client->SetResolution(10);
        // The exception is dropped so that the count can still be returned; the test checks
        // Finished and the message by itself.
        try {
            AcquireAndWait();
        } catch (const ETwainError&) {
        }
        return client->ImageCount;
    }

    // Belongs to the derived fixture, so it outlasts TearDown, and the client is destroyed while
    // the short deadlines and the recording prompter are still in force.
    SaneFaultScope faults;
};

// A worker that hangs or crashes in any call ends the batch with the
// message, keeps the pages that came before, and the next batch runs in a
// fresh worker.
TEST_P(SaneClientFault, EndsTheBatchKeepsItsPagesAndTheNextBatchWorks) {
    const FaultCase& fault = GetParam();
    Client();
    faults.Set(fault.fault);
    EXPECT_EQ(FeederBatch(), fault.pagesKept);
    EXPECT_TRUE(client->Finished);
    // Comparing the whole list also proves that the user sees one message per fault, not one per
    // failed call.
    EXPECT_EQ(faults.messages, std::vector<std::string>{fault.message});

    faults.Clear();
    faults.messages.clear();
    // A device that failed to open rests a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(SaneFaultScope::kRestMs + 100));
    // The pause of 500 + 100 ms has outlasted the reopen delay, so the same client must now
    // deliver the full feeder.
    EXPECT_EQ(FeederBatch(), 10);
    EXPECT_TRUE(faults.messages.empty());
    EXPECT_FALSE(client->SourceOpen);
}

constexpr const char* kHung = kSaneHung;
constexpr const char* kDied = kSaneDied;

INSTANTIATE_TEST_SUITE_P(
    Calls, SaneClientFault,
    ::testing::Values(FaultCase{"hang:open", 0, kHung}, FaultCase{"crash:open", 0, kDied},
                      FaultCase{"hang:get", 0, kHung}, FaultCase{"crash:set", 0, kDied},
                      FaultCase{"hang:set", 0, kHung}, FaultCase{"hang:start", 0, kHung},
                      FaultCase{"hang:start:3", 2, kHung}, FaultCase{"crash:start:3", 2, kDied},
                      FaultCase{"hang:read:2", 1, kHung}, FaultCase{"crash:read:2", 1, kDied},
                      FaultCase{"hang:cancel", 10, kHung}, FaultCase{"crash:cancel", 10, kDied},
                      FaultCase{"hang:close", 10, kHung}, FaultCase{"crash:close", 10, kDied},
                      FaultCase{"hang:exit", 10, kHung}, FaultCase{"crash:exit", 10, kDied},
                      // Drivers that report what cannot be: past the frame's
                      // bytes, more than asked, option tables beyond limits.
                      FaultCase{"endless:read", 0, kDied}, FaultCase{"overlong:read", 0, kDied},
                      FaultCase{"size:option:-4", 0, kDied}, FaultCase{"size:option:268435456", 0, kDied},
                      FaultCase{"words:option:2000000000", 0, kDied},
                      FaultCase{"count:option:200000", 0, kDied},
                      // A crash is seen at once while a child of the driver
                      // still holds the worker's socket.
                      FaultCase{"orphan:read:2", 1, kDied}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return SaneFaultName(info.param.fault); });

}  // namespace
