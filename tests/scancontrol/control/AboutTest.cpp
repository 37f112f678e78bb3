#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "scancontrol/About1.h"

namespace {

class AboutBox : public testing::Test {
protected:
    // Runs the dialog modally and presses `close` once it is up.
    static int RunAndClose(const std::function<void(TTwainAbout&)>& close) {
        TTwainAbout about;
        QTimer::singleShot(0, &about, [&] { close(about); });
        return about.exec();
    }

    int argc = 1;
    char name[12] = "about_tests";
    char* argv[1] = {name};
    QApplication application{argc, argv};
};

}  // namespace

TEST_F(AboutBox, EnterEscapeAndOkAllCloseWithTheOkResult) {
    const std::function<void(TTwainAbout&)> closers[] = {
        [](TTwainAbout& about) { QTest::keyClick(&about, Qt::Key_Return); },
        [](TTwainAbout& about) { QTest::keyClick(&about, Qt::Key_Escape); },
        [](TTwainAbout& about) { QTest::mouseClick(about.OkBtn, Qt::LeftButton); },
    };
    for (const auto& close : closers) EXPECT_EQ(RunAndClose(close), QDialog::Accepted);
}

TEST_F(AboutBox, ShowsTheLibraryNameInTheGivenLayout) {
    TTwainAbout about;
    EXPECT_EQ(about.windowTitle(), "About Halvern ScanlatchX");
    EXPECT_EQ(about.size(), QSize(358, 128));
    EXPECT_EQ(about.NameLbl->text(), "Halvern ScanlatchX 2.4");
    EXPECT_TRUE(about.NameLbl->font().bold());
    EXPECT_EQ(about.DescLbl->text(), "An ActiveX Control for Acquiring Images from TWAIN Devices");
    EXPECT_EQ(about.OkBtn->geometry(), QRect(144, 96, 75, 25));
    EXPECT_TRUE(about.OkBtn->isDefault());
}

TEST_F(AboutBox, TheLinkSetsTheHandCursorUntilTheMouseMovesOverTheForm) {
    TTwainAbout about;
    about.lblLinkMouseMove();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    about.lblLinkMouseMove();  // a second move keeps one cursor, not a stack
    about.FormMouseMove();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
