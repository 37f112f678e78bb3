/*
 * Drives the about box as a user would: it closes the dialog with keys and the mouse, compares its
 * texts and geometry, and follows the cursor on and off the link. The fixture supplies the
 * QApplication that widgets need, and the tests reach the dialog's controls through its public
 * members.
 */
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
        // exec blocks until the dialog closes, so the closing action is queued first and runs once
        // the modal loop handles events.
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
    // Escape normally rejects a QDialog; here it has to give the same accepted result as the
    // button.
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
    about.show();
    // The moves go to the native window, which has to be on screen before it can take them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    // Moves as the window system delivers them, to whatever lies under the pointer.
    const auto moveTo = [&](QPoint at) { QTest::mouseMove(about.windowHandle(), at); };
    const QPoint link = about.lblLink->geometry().center();
    const QPoint background(about.width() - 5, about.height() / 2);
    // Makes sure that the point lies on the bare form; over a child widget the form itself might
    // not see the move.
    ASSERT_EQ(about.childAt(background), nullptr);

    moveTo(link);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    moveTo(link + QPoint(1, 0));  // a second move keeps one cursor, not a stack
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    // If each move over the link had pushed another cursor, a single restore here would leave one
    // behind and the next check would fail.
    moveTo(background);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
