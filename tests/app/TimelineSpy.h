#pragma once
// Records the moments that the start-up timeline is made of, in order: the
// start-up window hiding, Scan becoming enabled, and what a test adds.
#include "app/Unit1.h"
#include "app/Unitscan.h"

#include <QEvent>
#include <QObject>
#include <QToolButton>

#include <string>
#include <vector>

class TimelineSpy : public QObject {
public:
    // Watches the start-up window and Scan; the forms must be made.
    TimelineSpy()
    {
        Form1->installEventFilter(this);
        FormScan->SpeedButton1->installEventFilter(this);
    }

    std::vector<std::string> events;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Form1 && event->type() == QEvent::Hide)
            events.push_back("splash hidden");
        if (watched == FormScan->SpeedButton1 && event->type() == QEvent::EnabledChange
            && FormScan->SpeedButton1->isEnabled())
            events.push_back("scan enabled");
        return false;
    }

    // Each new text of the status label, as the event loop sees it.
    void Watch(const std::string& label)
    {
        if (label != shown_)
            events.push_back(shown_ = label);
    }

private:
    std::string shown_;
};
