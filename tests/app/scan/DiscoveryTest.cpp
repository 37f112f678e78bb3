// Finding the scanner at start-up, the retry, the no-scanner report, the
// Select button, and the WIA variant of the discovery tick.
#include "tests/app/scan/ScanFixture.h"

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "app/Program.h"
#include "platform/win/Timer.h"
#include "platform/wia/VirtualWia.h"

#include <cstdlib>

namespace {

// Starts the program against virtual TWAIN sources or WIA devices and checks how discovery ends.
// Each test first sets the devices, environment or registry values, then starts the program and
// lets Timer1's ticks do the search. Results are read from the scanner form's label, the timer's
// state, the captured messages in asked, and globals such as DiscoveryTicks, SourceCount and
// WiaDeviceIndex. Since ticks arrive on their own, tests wait for a label text or a tick count
// before checking the rest.
const char* const NoScannerHelp =
    "No Scanning devices have been found on your system\r\n\r\n"
    "If this is a newly installed PC or Scanner then most likely the device drivers are not "
    "installed please contact your device manufacturers for drivers/support\r\n\r\n"
    "If yor scanner has been working and this problem has just started then try the actions "
    "below:\r\n\r\n"
    "1) Exit \"Leafmint\" and reopen it, then press the \"Select\" button and re-select your "
    "scanner\r\n"
    "2) Check your scanner USB lead is connected securely then reboot your PC\r\n"
    "3) Power your scanner/MFD off and on but do not just use the standby button. Actually "
    "unplug it from the mains for 10 seconds\r\n";

// At half speed: the sources are read 2.5 s before the first tick, but
// only from when the scanner form is made, which on a busy machine takes
// longer than the 125 ms a twentieth would leave.
class DiscoveryTest : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        // Set after the base SetUp, so this scale is the one in force when a test starts the
        // program. At 0.5 the 2.5 s become 1.25 s.
        UseTimeScale("0.5");
    }
};

TEST_F(DiscoveryTest, NoSourceRetriesOnceThenReportsAndBlocksScanning)
{
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "Retrying - 1"; })) << Label2Text();
    // The interval reads 3000 although the time scale is 0.5, so the property holds the unscaled
    // value.
    EXPECT_EQ(FormScan->Timer1->Interval(), 3000u);
    EXPECT_TRUE(asked.empty());

    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "No Scanners Found!"; })) << Label2Text();
    // Stops the test here if no message came, because the next lines index asked[0].
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, NoScannerHelp);
    EXPECT_EQ(asked[0].caption, "Quorbel Leafmint");
    // The first tick ends in "Retrying - 1", the second in the report, and then the timer is off.
    EXPECT_EQ(DiscoveryTicks, 2);
    EXPECT_FALSE(FormScan->Timer1->Enabled());

    // Qt ignores click() on a disabled button, so the scan attempt has to wait until the button is
    // enabled.
    ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    FormScan->SpeedButton1->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].text, "There is no scanner selected, press the \"Select\" button and "
                             "select a scanning source");
    EXPECT_EQ(FormScan->EN1->EntryCount(), 0);
}

TEST_F(DiscoveryTest, TheCurrentSourceIsNamedAtTheFirstTick)
{
    scanners.AddSource("scanner", kThreePageFeeder);
    StartWithScanner();
    EXPECT_EQ(SourceCount, 1);
    EXPECT_EQ(DiscoveryTicks, 1);
    // 2000 here against the 3000 of the retry: a source found at once leaves the retry interval
    // unused.
    EXPECT_EQ(FormScan->Timer1->Interval(), 2000u);
    EXPECT_FALSE(FormScan->Timer1->Enabled());
    EXPECT_TRUE(asked.empty());
}

TEST_F(DiscoveryTest, SelectShowsTheChosenSourceAtTheNextTick)
{
    scanners.AddSource("alpha", "name = Alpha Scanner\n");
    scanners.AddSource("beta", "name = Beta Scanner\n");
    // Names the source that the selection will pick, in place of a user. The start still settles
    // on Alpha, so Beta can only come from the click below.
    setenv("LEAFMINT_TWAIN_CHOOSE", "Beta Scanner", 1);
    StartWithScanner("Alpha Scanner");
    EXPECT_EQ(SourceCount, 2);

    FormScan->SpeedButton13->click();
    // click() runs its handler before it returns, so these checks see the state between the
    // selection and the next tick.
    EXPECT_EQ(Label2Text(), "Initializing Scanner");
    EXPECT_TRUE(FormScan->SpeedButton13->isEnabled());
    EXPECT_FALSE(FormTwain->isVisible());
    EXPECT_TRUE(FormScan->Timer1->Enabled());
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "Beta Scanner"; })) << Label2Text();
    EXPECT_EQ(ScannerName, "Beta Scanner");
}

TEST_F(DiscoveryTest, WiaWithoutDevicesSaysSoWithoutAMessage)
{
    VirtualWia::SetDevices({});
    StartProgram();
    // Checked after the start but before the first tick, so it is discovery, not the start, that
    // meets the WIA setting.
    Form5->CheckBox6->setChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "No WIA Scanners Found !"; })) << Label2Text();
    EXPECT_FALSE(FormScan->Timer1->Enabled());
    EXPECT_TRUE(asked.empty());
}

// The stored "wiaconnected" opens its device at start; an index beyond the
// list leaves the device the client opened itself (device 0).
TEST_F(DiscoveryTest, WiaShowsTheStoredDeviceOrTheClientsOwnForAnIndexBeyondTheList)
{
    struct TCase {
        const char* stored;
        const char* label;
        int index;
    };
    // With two devices, "1" is the last valid index and "5" lies beyond the list, so the second
    // case falls back to index 0.
    const TCase cases[] = {{"1", "Second WIA", 1}, {"5", "First WIA", 0}};
    TVirtualWiaDevice first, second;
    first.Name = "First WIA";
    second.Name = "Second WIA";
    second.Id = "{6C7E1A20-5A1B-4C0D-9E5F-2B7A9D3C4E11}\\0000";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case gets its own registry directory, so values stored for one cannot reach the
        // other. It must be set before the values are written.
        setenv("LEAFMINT_REGISTRY_DIR", Path(std::string("registry-") + c.stored).c_str(), 1);
        const std::pair<const char*, const char*> stored[] = {
            {"rsaved224", "True"}, {"nativewia", "True"}, {"dpi", "6"},        {"color", "0"},
            {"rej", "0"},          {"jpg", "8"},          {"papersize", "3"}, {"wiaconnected", c.stored}};
        for (const auto& [name, value] : stored)
            WriteRegistryValue(name, value);
        VirtualWia::SetDevices({first, second});
        StartProgram();
        // Nobody ticks the box here: it is on because "nativewia" was stored before the start.
        ASSERT_TRUE(Form5->CheckBox6->isChecked());
        ASSERT_TRUE(WaitFor([&] { return DiscoveryTicks >= 1; }));
        EXPECT_EQ(Label2Text(), c.label);
        EXPECT_EQ(WiaDeviceIndex, c.index);
        // Ends this pass's forms, so the next case can start the program afresh with its own
        // stored values.
        Application.FreeForms();
    }
}

TEST_F(DiscoveryTest, BestWiaDeviceSkipsCamerasAndRearmsTheTick)
{
    TVirtualWiaDevice camera, scanner;
    camera.Name = "Camera";
    camera.Kind = StiDeviceTypeDigitalCamera;
    scanner.Name = "Flatbed";
    scanner.Id = "{6C7E1A20-5A1B-4C0D-9E5F-2B7A9D3C4E12}\\0000";
    VirtualWia::SetDevices({camera, scanner});
    StartProgram();
    // With no TWAIN source, two ticks use up the search and stop the timer. Only then does an
    // enabled timer below prove that GetBestWiaDevice started it again.
    ASSERT_TRUE(WaitFor([] { return DiscoveryTicks >= 2; }));
    Form5->CheckBox6->setChecked(true);
    FormScan->GetBestWiaDevice();
    // The camera sits at index 0, so 1 shows that it was passed over and not just that the first
    // device was taken.
    EXPECT_EQ(FormScan->IO1->WiaClient()->CurrentDeviceIndex, 1);
    EXPECT_TRUE(FormScan->Timer1->Enabled());
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "Flatbed"; })) << Label2Text();
}

// The system's device-selection dialog, answered by the test.
class TChoosingDialogs final : public TWiaDialogs {
public:
    explicit TChoosingDialogs(int choice) : choice_(choice) {}
    // Returns the fixed index without looking at the list, so choice has to fit the devices the
    // test has set.
    int SelectDevice(WiaWindowHandle, const std::vector<WiaDeviceChoice>&) override { return choice_; }
    bool AcquireSettings(WiaWindowHandle, const std::string&, LONG&, LONG&) override { return false; }

private:
    int choice_;
};

TEST_F(DiscoveryTest, WiaSelectOpensTheChosenDeviceForTheNextTick)
{
    TVirtualWiaDevice first, second;
    first.Name = "First WIA";
    second.Name = "Second WIA";
    second.Id = "{6C7E1A20-5A1B-4C0D-9E5F-2B7A9D3C4E11}\\0000";
    VirtualWia::SetDevices({first, second});
    TChoosingDialogs dialogs(1);
    SetWiaDialogs(&dialogs);
    StartProgram();
    Form5->CheckBox6->setChecked(true);
    // Discovery has to settle on the first device before Select is pressed, or the later change to
    // "Second WIA" would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "First WIA"; })) << Label2Text();

    FormScan->SpeedButton13->click();
    EXPECT_EQ(Label2Text(), "Initializing Scanner");
    EXPECT_TRUE(FormScan->Timer1->Enabled());
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == "Second WIA"; })) << Label2Text();
    EXPECT_EQ(WiaDeviceIndex, 1);
    SetWiaDialogs(nullptr);
}

// A slow or hung SANE listing (the worker's fault switch) of the test
// backend's device; a hung one fails after its deadline.
class SlowListingTest : public SaneScanTest {
protected:
    void SetUp() override
    {
        SaneScanTest::SetUp();
        UseTimeScale("0.5");
        SaneDeadlines longer = deadlines;
        longer.list = 12000;
        SetSaneDeadlines(longer);
    }

    // The listing starts before the program, as the first source library
    // asked for it; the first tick then names the virtual scanner.
    void StartDuringListing(const char* fault)
    {
        SetFault(fault);
        SaneDiscovery::Start();
        StartWithScanner(kVirtualScanner);
        FormScan->CheckBox1->setChecked(false);
        ASSERT_TRUE(WaitFor([] { return FormScan->SpeedButton1->isEnabled(); }));
    }

    bool ListingIn(int milliseconds = 20000)
    {
        return WaitFor([] { return !SaneDiscovery::Running() && !FormTwain->ListingPending(); },
                       milliseconds);
    }
};

struct TListing {
    const char* fault;
    const char* namedOnceIn; // what the label names once the listing is in (or has failed)
};

class ListingTest : public SlowListingTest, public ::testing::WithParamInterface<TListing> {};

// The virtual scanner is named and scans while SANE lists; no box says
// there is no scanner; the listing's end names the source the rules choose.
TEST_P(ListingTest, TheVirtualScannerScansMeanwhileAndTheEndNamesTheSource)
{
    StartDuringListing(GetParam().fault);
    FormScan->SpeedButton1->click();
    EXPECT_TRUE(SaneDiscovery::Running());
    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(VirtualPages(), 1u);

    ASSERT_TRUE(ListingIn());
    EXPECT_EQ(Label2Text(), GetParam().namedOnceIn);
    EXPECT_TRUE(asked.empty()) << asked.front().text;
    FormScan->SpeedButton1->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 2);
    EXPECT_EQ(VirtualPages(), GetParam().namedOnceIn == std::string(kVirtualScanner) ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingTest,
                         ::testing::Values(TListing{"delay:list:9000", kSaneScanner},
                                           TListing{"hang:list", kVirtualScanner}),
                         [](const ::testing::TestParamInfo<TListing>& info) {
                             return std::string(info.param.fault).substr(0, 4);
                         });

// With no source but SANE's, whose listing hangs: the retry goes on without
// the no-scanner report while the listing runs, and the report comes once
// the listing has failed.
TEST_F(SlowListingTest, WithoutAnySourceTheReportWaitsForTheListingsEnd)
{
    std::filesystem::remove(scanners.Sources() / "vscan.ds");
    SaneDeadlines shorter = deadlines;
    shorter.list = 6000;
    SetSaneDeadlines(shorter);
    SetFault("hang:list");
    SaneDiscovery::Start();
    StartProgram();
    ASSERT_TRUE(WaitFor([] { return DiscoveryTicks == 2; }));
    EXPECT_EQ(Label2Text(), "Retrying - 2");
    EXPECT_TRUE(asked.empty());

    ASSERT_TRUE(ListingIn());
    EXPECT_EQ(Label2Text(), "No Scanners Found!");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, NoScannerHelp);
}

class ChosenDuringListingTest : public SlowListingTest, public ::testing::WithParamInterface<TEngine> {};

// The virtual scanner, the first source while SANE lists, chosen in Select:
// the SANE scanner sorted in front of it once the listing is in, and still
// the virtual scanner is named and scanned, on either engine.
TEST_P(ChosenDuringListingTest, StaysChosenOnceTheListingIsIn)
{
    StartDuringListing("delay:list:9000");
    Form5->CheckBox10->setChecked(GetParam().compatibleSetting);
    setenv("LEAFMINT_TWAIN_CHOOSE", kVirtualScanner, 1);
    FormScan->SpeedButton13->click();
    ASSERT_TRUE(ListingIn());
    ASSERT_TRUE(WaitFor([&] { return Label2Text() == kVirtualScanner; })) << Label2Text();
    EXPECT_EQ(SourceCount, 2);

    FormScan->SpeedButton1->click();
    EXPECT_EQ(FormScan->EN1->EntryCount(), 1);
    EXPECT_EQ(VirtualPages(), 1u);
    EXPECT_TRUE(asked.empty()) << asked.front().text;
}

INSTANTIATE_TEST_SUITE_P(Engines, ChosenDuringListingTest, ::testing::ValuesIn(kEngines), EngineName);

using UnregisteredControlTest = AppTest;

TEST_F(UnregisteredControlTest, EndsTheStartWithTheReason)
{
    StartProgram();
    // The start itself returns normally: the outer object exists, Twain1 stays null and the reason
    // is kept in ControlError. The exception comes only when CheckControls is called.
    ASSERT_TRUE(FormTwain->OuterTwain1);
    EXPECT_FALSE(FormTwain->Twain1);
    EXPECT_EQ(FormTwain->ControlError, "ScanlatchX: Class not registered");
    EXPECT_THROW(FormTwain->CheckControls(), Exception);
}

} // namespace
