/*
 * Builds a modal dialog on the stack for each question, fills its lists, runs it and reads the
 * choice while the lists still exist. Cancelling gives -1 or false and leaves the caller's
 * settings untouched. The dialogs object keeps no state between calls, so one shared instance
 * serves them all.
 */
#include "platform/wia/WiaQtDialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

// A handle that matches no Qt widget of this program gives null, and the dialog then opens without
// a parent.
QWidget* ParentWidget(WiaWindowHandle parent) {
    return parent ? QWidget::find(static_cast<WId>(parent)) : nullptr;
}

// A dialog of labelled lists with OK and Cancel; true when accepted.
class ListsDialog {
public:
    // Add all lists before calling Run, which appends the button row last and is meant to be
    // called once.
    ListsDialog(WiaWindowHandle parent, const QString& title) : dialog_(ParentWidget(parent)) {
        dialog_.setWindowTitle(title);
        layout_ = new QFormLayout(&dialog_);
    }

    QComboBox* AddList(const QString& label) {
        // The dialog owns the list, so the returned pointer is good only while this ListsDialog
        // exists.
        auto* list = new QComboBox(&dialog_);
        layout_->addRow(label, list);
        return list;
    }

    bool Run() {
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog_);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog_, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
        layout_->addRow(buttons);
        return dialog_.exec() == QDialog::Accepted;
    }

private:
    QDialog dialog_;
    QFormLayout* layout_;
};

// Two devices of one name are told apart by their identifiers.
QString DeviceLabel(const std::vector<WiaDeviceChoice>& devices, const WiaDeviceChoice& device) {
    // The count includes the device itself, so only a result above 1 means that another device
    // shares the name.
    const auto sameName = std::count_if(devices.begin(), devices.end(),
                                        [&](const WiaDeviceChoice& other) { return other.name == device.name; });
    const QString name = QString::fromStdString(device.name);
    return sameName > 1 ? name + " (" + QString::fromStdString(device.id) + ")" : name;
}

class TWiaQtDialogs final : public TWiaDialogs {
public:
    // The chosen row is the device, also among devices of one name.
    int SelectDevice(WiaWindowHandle parent, const std::vector<WiaDeviceChoice>& devices) override {
        ListsDialog dialog(parent, "Select Device");
        QComboBox* list = dialog.AddList("Scanners and cameras:");
        // Rows are added in the order of the vector, which lets the row index serve as the device
        // index. The first device starts selected; with no devices the index is -1, the same
        // answer as Cancel.
        for (const WiaDeviceChoice& device : devices) list->addItem(DeviceLabel(devices, device));
        return dialog.Run() ? list->currentIndex() : -1;
    }

    // A resolution the list does not offer is shown and kept.
    bool AcquireSettings(WiaWindowHandle parent, const std::string& deviceName, LONG& dataType,
                         LONG& dpi) override {
        ListsDialog dialog(parent, QString::fromStdString("Scan using " + deviceName));
        QComboBox* type = dialog.AddList("Picture type:");
        type->addItem("Black and white picture or text", int(WIA_DATA_THRESHOLD));
        type->addItem("Greyscale picture", int(WIA_DATA_GRAYSCALE));
        type->addItem("Color picture", int(WIA_DATA_COLOR));
        // findData answers -1 for a type not in the list, and the maximum turns that into row 0,
        // black and white.
        type->setCurrentIndex(std::max(0, type->findData(int(dataType))));
        QComboBox* resolution = dialog.AddList("Resolution (DPI):");
        std::vector<int> values = {75, 100, 150, 200, 300, 600};
        // Inserted at its sorted place, so 240 lands between 200 and 300. Zero or a negative value
        // is not added, and the selection then falls back to the first row, 75.
        if (dpi > 0 && std::find(values.begin(), values.end(), dpi) == values.end())
            values.insert(std::upper_bound(values.begin(), values.end(), int(dpi)), int(dpi));
        for (int value : values) resolution->addItem(QString::number(value), value);
        resolution->setCurrentIndex(std::max(0, resolution->findData(int(dpi))));
        if (!dialog.Run()) return false;
        // The references are written only after OK, from the values stored with the rows and not
        // from their texts.
        dataType = type->currentData().toInt();
        dpi = resolution->currentData().toInt();
        return true;
    }
};

}  // namespace

TWiaDialogs* WiaQtDialogs() {
    // Lives until the program ends; callers must not delete it.
    static TWiaQtDialogs dialogs;
    return &dialogs;
}
