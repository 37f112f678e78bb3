#pragma once
// The program set for slow pages on one of its scan roads, and the
// window thread's longest gap while something runs: shared by the slow
// scanner's tests and its bench.
#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "app/Globals.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>

// The engine and road the settings pick, then A5 pages in grey at 100 dpi,
// from the feeder or not.
inline void SetSlowRoad(bool compatible, bool wia, bool feeder)
{
    Form5->CheckBox10->setChecked(compatible);
    Form5->CheckBox6->setChecked(wia);
    FormScan->ComboBox1->setCurrentIndex(0);
    FormScan->ComboBox2->setCurrentIndex(1);
    Form5->ComboBox3->setCurrentIndex(1);
    Form5->ComboBox3->activated(1); // as the user chooses it
    FormScan->CheckBox1->setChecked(feeder);
}

// Opens the WIA device of that name for the WIA road (the virtual devices
// come before SANE's in the list); false when there is none.
inline bool ChooseWiaDevice(const std::string& name)
{
    TIVWia* wia = FormScan->IO1->WiaClient();
    for (int i = 0; i < wia->WiaDeviceCount(); ++i)
        if (wia->WiaDeviceAt(i)->DevName == name) {
            wia->OpenWiaDevice(i);
            WiaDeviceIndex = i;
            return true;
        }
    return false;
}

// The longest stretch in which the window's thread ran no timer while the
// action ran, in milliseconds.
inline qint64 LongestWindowGap(const std::function<void()>& action)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticks.start();
    action();
    return std::max(longest, clock.elapsed() - last);
}
