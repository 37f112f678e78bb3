#include "platform/wia/WiaQtDialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QStringList>
#include <QWidget>

namespace {

QWidget* ParentWidget(WiaWindowHandle parent) {
    return parent ? QWidget::find(static_cast<WId>(parent)) : nullptr;
}

class TWiaQtDialogs final : public TWiaDialogs {
public:
    int SelectDevice(WiaWindowHandle parent, const std::vector<WiaDeviceChoice>& devices) override {
        QStringList names;
        for (const WiaDeviceChoice& device : devices) names << QString::fromStdString(device.name);
        bool ok = false;
        const QString chosen = QInputDialog::getItem(ParentWidget(parent), "Select Device",
                                                     "Scanners and cameras:", names, 0, false, &ok);
        return ok ? int(names.indexOf(chosen)) : -1;
    }

    bool AcquireSettings(WiaWindowHandle parent, const std::string& deviceName, LONG& dataType,
                         LONG& dpi) override {
        QDialog dialog(ParentWidget(parent));
        dialog.setWindowTitle(QString::fromStdString("Scan using " + deviceName));
        auto* layout = new QFormLayout(&dialog);
        auto* type = new QComboBox(&dialog);
        type->addItem("Black and white picture or text", int(WIA_DATA_THRESHOLD));
        type->addItem("Greyscale picture", int(WIA_DATA_GRAYSCALE));
        type->addItem("Color picture", int(WIA_DATA_COLOR));
        type->setCurrentIndex(std::max(0, type->findData(int(dataType))));
        auto* resolution = new QComboBox(&dialog);
        for (int value : {75, 100, 150, 200, 300, 600}) resolution->addItem(QString::number(value), value);
        resolution->setCurrentIndex(std::max(0, resolution->findData(int(dpi))));
        layout->addRow("Picture type:", type);
        layout->addRow("Resolution (DPI):", resolution);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addRow(buttons);
        if (dialog.exec() != QDialog::Accepted) return false;
        dataType = type->currentData().toInt();
        dpi = resolution->currentData().toInt();
        return true;
    }
};

}  // namespace

TWiaDialogs* WiaQtDialogs() {
    static TWiaQtDialogs dialogs;
    return &dialogs;
}
