// The program's WIA dialogs, answered the way a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include "platform/wia/WiaQtDialogs.h"

namespace {

// Answers the next modal dialog: picks the given item text in each of its
// combo boxes (in order) and accepts, or rejects when texts is empty.
void AnswerNextDialog(QStringList texts) {
    QTimer::singleShot(0, [texts] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (texts.isEmpty()) return dialog->reject();
        const auto boxes = dialog->findChildren<QComboBox*>();
        for (int i = 0; i < texts.size() && i < boxes.size(); ++i) boxes[i]->setCurrentText(texts[i]);
        dialog->accept();
    });
}

TEST(WiaQtDialogs, AnswersComeBackFromTheDialogs) {
    int argc = 0;
    QApplication app(argc, nullptr);
    TWiaDialogs& dialogs = *WiaQtDialogs();

    AnswerNextDialog({"Second"});
    EXPECT_EQ(dialogs.SelectDevice(0, {{"a", "First"}, {"b", "Second"}}), 1);
    AnswerNextDialog({});
    EXPECT_EQ(dialogs.SelectDevice(0, {{"a", "First"}}), -1);

    LONG dataType = WIA_DATA_COLOR, dpi = 100;
    AnswerNextDialog({"Greyscale picture", "300"});
    EXPECT_TRUE(dialogs.AcquireSettings(0, "Scanner", dataType, dpi));
    EXPECT_EQ(dataType, WIA_DATA_GRAYSCALE);
    EXPECT_EQ(dpi, 300);
    AnswerNextDialog({});
    EXPECT_FALSE(dialogs.AcquireSettings(0, "Scanner", dataType, dpi));
    EXPECT_EQ(dpi, 300);
}

}  // namespace
