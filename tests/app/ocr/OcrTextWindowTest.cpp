// The OCR text window: opening from the main window, paging and editing.
#include "tests/app/ocr/OcrFixture.h"

#include "app/Unit2.h"
#include "app/Unit4.h"
#include "app/Unitscan.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

std::string shownText()
{
    return Form4->Memo1->toPlainText().toStdString();
}

std::string pageLabel()
{
    return Form4->Label1->text().toStdString();
}

} // namespace

// The shown text is stored when the page is changed and when the window is closed; both ways are
// tested, with "ONE" and "TWO".
TEST_F(OcrTest, TextWindowPagesThroughAndKeepsEdits)
{
    OcrTexts = {"one", "two", "three", "", "", ""};
    OcrPagesToDo = 3;
    // OcrDone is still 0 from SetUp, so the texts already present do not open the window.
    FormScan->SpeedButton9->click();
    EXPECT_FALSE(Form4->isVisible()) << "nothing read yet";

    OcrDone = 1;
    FormScan->SpeedButton9->click();
    ASSERT_TRUE(Form4->isVisible());
    EXPECT_EQ(pageLabel(), "Page 1 of 3");
    EXPECT_EQ(shownText(), "one");

    // At page 1 the step back has no effect, and so has the second of two steps forward from page
    // 2 to the end.
    Form4->SpeedButton1->click();
    EXPECT_EQ(OcrShownPage, 1) << "no page before the first";
    Form4->Memo1->setPlainText("ONE");
    Form4->SpeedButton2->click();
    EXPECT_EQ(OcrTexts[0], "ONE");
    EXPECT_EQ(pageLabel(), "Page 2 of 3");
    EXPECT_EQ(shownText(), "two");
    Form4->SpeedButton2->click();
    Form4->SpeedButton2->click();
    EXPECT_EQ(OcrShownPage, 3) << "no page after the last";
    EXPECT_EQ(pageLabel(), "Page 3 of 3");
    Form4->SpeedButton1->click();
    EXPECT_EQ(shownText(), "two");
    Form4->Memo1->setPlainText("TWO");
    Form4->Button1->click();
    EXPECT_FALSE(Form4->isVisible());
    EXPECT_EQ(OcrTexts, (std::vector<std::string>{"ONE", "TWO", "three", "", "", ""}));

    // Opening again starts at page 1 with the edited text.
    FormScan->SpeedButton9->click();
    EXPECT_EQ(shownText(), "ONE");
}

// With one text left while page 3 is shown, stepping back has nowhere to store page 3 and nothing
// to show for page 2. The page number still moves to 2, the memo is empty, and closing must not
// grow the list again.
TEST_F(OcrTest, TextWindowSurvivesTextsShrunkUnderIt)
{
    OcrTexts = {"one", "two", "three"};
    OcrPagesToDo = 3;
    OcrDone = 1;
    FormScan->SpeedButton9->click();
    Form4->SpeedButton2->click();
    Form4->SpeedButton2->click();
    OcrTexts.resize(1);
    Form4->SpeedButton1->click();
    EXPECT_EQ(OcrShownPage, 2);
    EXPECT_EQ(shownText(), "");
    Form4->Button1->click();
    EXPECT_EQ(OcrTexts, std::vector<std::string>{"one"});
}
