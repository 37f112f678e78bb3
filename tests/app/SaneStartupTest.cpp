// Start-up while SANE is slow to list its devices: the listing runs in its
// worker, so the start-up window, the discovery ticks and the Scan button
// keep their times; the first tick names the virtual scanner, readable
// while SANE lists, and once the listing is in the label names its scanner,
// which the manager lists first.
#include "tests/app/AppFixture.h"
#include "tests/app/TimelineSpy.h"

#include "app/Program.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/sane/SaneDiscovery.h"

#include <QLabel>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

// At the real time scale: SANE's listing takes 7 s.
TEST_F(AppTest, ASlowSaneListingKeepsTheStartupTimeline)
{
    ASSERT_TRUE(SaneDiscovery::Wait(std::chrono::seconds(60)));
    std::ofstream(Path("dll.conf")) << "test\n";
    std::ofstream(Path("test.conf")) << "number_of_devices 1\n";
    const ScopedVariable config("SANE_CONFIG_DIR", Path(""));
    const ScopedVariable slow("LEAFMINT_SANE_FAULT", "delay:list:7000");
    UseTimeScale("1");
    SaneDiscovery::Start();

    Application.CreateForms();
    TimelineSpy spy;
    SaneDiscovery::WhenListed([&spy] { spy.events.push_back("listing in"); });
    FormScan->show();
    ASSERT_TRUE(WaitFor(
        [&] {
            spy.Watch(FormScan->Label2->text().toStdString());
            return spy.events.back() == "Noname frontend-tester";
        },
        20000));
    EXPECT_EQ(spy.events,
              (std::vector<std::string>{"Searching for Devices...", "splash hidden",
                                        "Leafmint Virtual Scanner", "scan enabled", "listing in",
                                        "Noname frontend-tester"}));
    EXPECT_EQ(DiscoveryTicks, 1);
    EXPECT_EQ(SourceCount, 2);
    EXPECT_TRUE(asked.empty());
}
