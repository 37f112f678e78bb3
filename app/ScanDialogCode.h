#pragma once
// Scanning-settings form: created at start-up, shown by no road.
#include <QDialog>

class QLabel;
class QPushButton;

class TScanDialog : public QDialog {
    Q_OBJECT
public:
    explicit TScanDialog(QWidget* parent = nullptr);

    QLabel* Title;
    QPushButton* CancelBtn;

    void CancelBtnClick();
};

extern TScanDialog* ScanDialog;
