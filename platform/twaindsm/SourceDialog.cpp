/*
 * Builds and runs the modeless settings dialog of a source. The constructor makes the lasting
 * frame of status line and buttons, and each Show replaces the settings panel with one built from
 * the given choices. Widgets are found again by object name rather than kept as members, so the
 * names used when adding them and in Chosen must agree. A click on Scan reads the panel through
 * Chosen and passes the result to onScan; Cancel and closing the window both call onCancel. Where
 * no widget application runs, window_ stays null and Show, SetStatus and Hide do nothing.
 */
#include "platform/twaindsm/SourceDialog.h"

#include "platform/win/EventGuard.h"
#include "platform/win/Rounding.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <utility>

namespace {

constexpr const char* kSettings = "Settings";

QComboBox* AddList(QFormLayout* form, const char* name, const char* label) {
    auto* list = new QComboBox;
    list->setObjectName(name);
    form->addRow(label, list);
    return list;
}

void AddResolution(QFormLayout* form, const SourceChoices& choices) {
    const double dpi = choices.current.resolution;
    if (!choices.resolutions.empty()) {
        QComboBox* list = AddList(form, "Resolution", "Resolution:");
        for (double item : choices.resolutions) {
            list->addItem(QString::number(item) + " dpi", item);
            // Selects the item nearest the current value. The first item added is already current,
            // so it needs no call, and a tie keeps the earlier one: with 100, 200, 300 and a
            // current 250, 200 is chosen.
            if (std::fabs(item - dpi) < std::fabs(list->currentData().toDouble() - dpi))
                list->setCurrentIndex(list->count() - 1);
        }
        return;
    }
    // A source with neither list nor range gets no resolution row, and Chosen then returns the
    // current value.
    if (choices.maxResolution <= 0) return;
    auto* range = new QSpinBox;
    range->setObjectName("Resolution");
    // Whole numbers inside the range only: 75.5 to 1200.4 becomes 76 to 1200. The spin box itself
    // holds the current value within these limits.
    range->setRange(static_cast<int>(std::ceil(choices.minResolution)),
                    static_cast<int>(std::floor(choices.maxResolution)));
    range->setSuffix(" dpi");
    range->setValue(static_cast<int>(Round(dpi)));
    form->addRow("Resolution:", range);
}

void AddSources(QFormLayout* form, const SourceChoices& choices) {
    if (!choices.flatbed && !choices.feeder) return;
    QComboBox* list = AddList(form, "Source", "Document source:");
    // The bool stored with each entry is the feeding setting that Chosen reads back.
    if (choices.flatbed) list->addItem("Flatbed", false);
    if (choices.feeder) list->addItem("Document Feeder", true);
    list->setCurrentIndex(list->findData(choices.current.feeding));
}

void AddPapers(QFormLayout* form, const SourceChoices& choices) {
    if (choices.papers.empty()) return;
    QComboBox* list = AddList(form, "Paper", "Paper size:");
    // Entries keep the order of choices.papers, because Chosen uses the list's index to look up
    // the frame.
    for (const SourcePaper& paper : choices.papers) list->addItem(QString::fromStdString(paper.name));
    list->setCurrentIndex(static_cast<int>(choices.paper));
}

// The window a dialog opens over: the application's active one, else its
// first one that shows.
QWidget* ApplicationWindow(const QWidget* dialog) {
    // The dialog itself is passed over, since it may already be the active window when shown
    // again.
    if (QWidget* active = QApplication::activeWindow(); active && active != dialog) return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != dialog && window->isVisible()) return window;
    return nullptr;
}

// Shows the dialog over the window; moved once shown, when its frame is known.
void ShowOver(QWidget* dialog, QWidget* parent) {
    dialog->adjustSize();
    if (parent) {
        // winId forces the native window into being; before that windowHandle would return null.
        // The transient parent is set ahead of show so that the window appears already tied to its
        // parent.
        dialog->winId();
        dialog->windowHandle()->setTransientParent(parent->windowHandle());
    }
    dialog->show();
    if (!parent) return;
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(parent->frameGeometry().center());
    dialog->move(frame.topLeft());
}

}  // namespace

// Closing the dialog is its Cancel; it never quits the application.
class SourceDialog::Window : public QWidget {
public:
    explicit Window(std::function<void()> onClose) : QWidget(nullptr, Qt::Dialog), onClose_(std::move(onClose)) {
        setAttribute(Qt::WA_QuitOnClose, false);
    }

protected:
    // Runs for a close request, not for hide(), so Hide does not report a cancel.
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        RunGuarded(onClose_);
    }

private:
    std::function<void()> onClose_;
};

SourceDialog::SourceDialog(const std::string& name, const std::string& title,
                           std::function<void(const SourceSettings&)> onScan, std::function<void()> onCancel) {
    // Leaves window_ null, because a QWidget cannot be created without a QApplication.
    if (!CanShow()) return;
    window_ = std::make_unique<Window>(onCancel);
    window_->setObjectName(QString::fromStdString(name));
    window_->setWindowTitle(QString::fromStdString(title));
    auto* status = new QLabel(window_.get());
    status->setObjectName("Status");
    auto* scan = new QPushButton("Scan", window_.get());
    scan->setObjectName("Scan");
    scan->setDefault(true);
    auto* cancel = new QPushButton("Cancel", window_.get());
    cancel->setObjectName("Cancel");
    // The settings are read at the click, not when the dialog is shown. Capturing this works
    // because the object cannot be copied and owns the window, whose destruction also drops the
    // connection. Neither button hides the dialog; that is left to the owner through Hide.
    QObject::connect(scan, &QPushButton::clicked, window_.get(), Guarded([this, onScan](bool) { onScan(Chosen()); }));
    QObject::connect(cancel, &QPushButton::clicked, window_.get(), Guarded([onCancel](bool) { onCancel(); }));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(scan);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(status);
    layout->addLayout(buttons);
}

// Defined here because unique_ptr needs the complete Window type to delete it, and the header only
// declares it.
SourceDialog::~SourceDialog() = default;

// The cast gives null both when there is no application object and when it is one without widgets.
bool SourceDialog::CanShow() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void SourceDialog::Show(const SourceChoices& choices, const std::string& status) {
    if (!window_) return;
    // The panel and status come first, since ShowOver sizes the dialog to its content before
    // centring it.
    Fill(choices);
    SetStatus(status);
    ShowOver(window_.get(), ApplicationWindow(window_.get()));
}

// The settings are built afresh at each show, at their current values.
void SourceDialog::Fill(const SourceChoices& choices) {
    // Kept for Chosen, which needs the paper frames and the values of settings that have no
    // widget.
    choices_ = choices;
    // The old panel must go before the new one is added, or findChild could still return its
    // widgets. On the first show there is none, and deleting null does nothing.
    delete window_->findChild<QWidget*>(kSettings, Qt::FindDirectChildrenOnly);
    auto* settings = new QWidget;
    settings->setObjectName(kSettings);
    auto* form = new QFormLayout(settings);
    form->setContentsMargins(0, 0, 0, 0);
    if (!choices.pixelTypes.empty()) {
        QComboBox* modes = AddList(form, "Mode", "Mode:");
        for (TW_UINT16 type : choices.pixelTypes)
            modes->addItem(QString::fromStdString(SourcePixelTypeName(type)), type);
        modes->setCurrentIndex(modes->findData(choices.current.pixelType));
    }
    AddResolution(form, choices);
    AddSources(form, choices);
    AddPapers(form, choices);
    // Index 0 keeps the panel above the status line. The cast relies on the constructor having
    // installed a QVBoxLayout; inserting the panel also makes the window its owner.
    static_cast<QVBoxLayout*>(window_->layout())->insertWidget(0, settings);
}

SourceSettings SourceDialog::Chosen() const {
    // Starts from the current values, so a setting the dialog did not offer comes back unchanged.
    SourceSettings chosen = choices_.current;
    if (auto* mode = window_->findChild<QComboBox*>("Mode"))
        chosen.pixelType = static_cast<TW_UINT16>(mode->currentData().toUInt());
    // A range and a list share the name "Resolution"; the widget's type tells which one was built.
    if (auto* range = window_->findChild<QSpinBox*>("Resolution"))
        chosen.resolution = range->value();
    else if (auto* list = window_->findChild<QComboBox*>("Resolution"))
        chosen.resolution = list->currentData().toDouble();
    if (auto* source = window_->findChild<QComboBox*>("Source")) chosen.feeding = source->currentData().toBool();
    if (auto* paper = window_->findChild<QComboBox*>("Paper"); paper && paper->currentIndex() >= 0)
        chosen.frame = choices_.papers[static_cast<size_t>(paper->currentIndex())].frame;
    return chosen;
}

void SourceDialog::SetStatus(const std::string& status) {
    if (!window_) return;
    auto* label = window_->findChild<QLabel*>("Status");
    label->setText(QString::fromStdString(status));
    // An empty status hides the label, so it takes no room in the layout.
    label->setVisible(!status.empty());
}

void SourceDialog::Hide() {
    if (window_) window_->hide();
}
