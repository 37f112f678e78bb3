// The program's WIA dialogs, answered the way a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <functional>

#include "platform/wia/WiaQtDialogs.h"

namespace {

using Boxes = QList<QComboBox*>;

// Answers the next modal dialog: hands its combo boxes (in order) to the
// user, then accepts.
void AnswerNextDialogWith(std::function<void(const Boxes&)> user) {
    QTimer::singleShot(0, [user] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        user(dialog->findChildren<QComboBox*>());
        dialog->accept();
    });
}

// Picks the given item text in each combo box, or rejects when texts is empty.
void AnswerNextDialog(QStringList texts) {
    if (texts.isEmpty()) {
        QTimer::singleShot(0, [] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject(); });
        return;
    }
    AnswerNextDialogWith([texts](const Boxes& boxes) {
        for (int i = 0; i < texts.size() && i < boxes.size(); ++i) boxes[i]->setCurrentText(texts[i]);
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

    // Two scanners of one name: the chosen row is the device.
    AnswerNextDialogWith([](const Boxes& boxes) { boxes[0]->setCurrentIndex(1); });
    EXPECT_EQ(dialogs.SelectDevice(0, {{"a", "Scanner"}, {"b", "Scanner"}, {"c", "Other"}}), 1);

    // A resolution the list lacks is shown, and kept when the user accepts.
    QString shown;
    AnswerNextDialogWith([&shown](const Boxes& boxes) { shown = boxes[1]->currentText(); });
    dpi = 250;
    EXPECT_TRUE(dialogs.AcquireSettings(0, "Scanner", dataType, dpi));
    EXPECT_EQ(shown, "250");
    EXPECT_EQ(dpi, 250);
}

}  // namespace
