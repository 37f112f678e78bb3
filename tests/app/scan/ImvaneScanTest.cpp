// The hidden "imvane scan" button: the image pack's own TWAIN road from the
// virtual scanner into the page list, with page files as on the WIA road.
#include "tests/app/scan/ScanFixture.h"

#include "acquire/ivmio.h"

#include <QPushButton>

namespace {

class ImvaneScanTest : public ScanTest {
protected:
    void Scan(const std::string& script, bool scannerDialog)
    {
        scanners.AddSource("scanner", script);
        StartWithScanner();
        FormScan->CheckBox2->setChecked(scannerDialog);
        FormScan->hide();
        FormScan->Button1->click();
    }

    std::vector<std::string> Enabled() const { return scanners.LogWith("scanner", {"MSG_ENABLEDS"}); }
};

} // namespace

TEST_F(ImvaneScanTest, FeederPagesBecomeEntriesWithPageFilesAndTheWindowShows)
{
    Scan(kThreePageFeeder, false);
    ASSERT_EQ(FormScan->EN1->EntryCount(), 3);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(FormScan->EN1->EntryFileName(page - 1), PageFile(page));
        // As transferred, not as the thumbnail.
        const TIVBitmap file = LoadPage(PageFile(page));
        const TIOParamsVals& transferred = *FormScan->IO1->PageParams(page - 1);
        EXPECT_EQ(file.Width(), transferred.Width) << page;
        EXPECT_EQ(file.Height(), transferred.Height) << page;
        EXPECT_GT(file.Width(), FormScan->EN1->EntryBitmap(page - 1)->Width());
    }
    EXPECT_EQ(FormScan->Label3->text(), "3 Page PDF");
    ASSERT_EQ(Enabled().size(), 1u);
    EXPECT_NE(Enabled()[0].find("ShowUI=0"), std::string::npos) << Enabled()[0];
    EXPECT_TRUE(FormScan->isVisible());
}

TEST_F(ImvaneScanTest, TheScannersDialogFollowsUseScannersDialog)
{
    Scan(std::string(kThreePageFeeder) + "dialog = scan\n", true);
    EXPECT_EQ(FormScan->EN1->EntryCount(), 3);
    ASSERT_EQ(Enabled().size(), 1u);
    EXPECT_NE(Enabled()[0].find("ShowUI=1"), std::string::npos) << Enabled()[0];
}
