// Start-up while SANE is slow to list its devices: the listing runs in its
// worker, so the start-up window, the discovery ticks and the Scan button
// keep their times; the first tick finds the sources not yet readable and
// retries, and the second names the source the listing brought.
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
    std::ofstream(Path("dll.conf")) << "";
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
            return DiscoveryTicks == 2;
        },
        20000));
    spy.Watch(FormScan->Label2->text().toStdString());
    EXPECT_EQ(spy.events,
              (std::vector<std::string>{"Searching for Devices...", "splash hidden", "Retrying - 1",
                                        "scan enabled", "listing in", "Leafmint Virtual Scanner"}));
    EXPECT_EQ(SourceCount, 1);
    EXPECT_TRUE(asked.empty());
}
