#pragma once
// Tests against the virtual acquisition service: scripted dialogs, a clock
// that advances instead of sleeping, and fresh devices per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/wia/VirtualWia.h"

class TScriptedWiaDialogs final : public TWiaDialogs {
public:
    int SelectDevice(WiaWindowHandle parent, const std::vector<WiaDeviceChoice>& devices) override {
        ++selectCalls;
        lastParent = parent;
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].id == selectId) return int(i);
        return -1;
    }
    bool AcquireSettings(WiaWindowHandle parent, const std::string&, LONG& dataType, LONG& dpi) override {
        ++acquireCalls;
        lastParent = parent;
        if (answerDataType >= 0) dataType = answerDataType;
        if (answerDpi > 0) dpi = answerDpi;
        return acquireOk;
    }

    std::string selectId;  // the device the user picks; no match = cancel
    bool acquireOk = true;
    LONG answerDataType = -1;
    LONG answerDpi = 0;
    int selectCalls = 0;
    int acquireCalls = 0;
    WiaWindowHandle lastParent = 0;
};

class WiaTest : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualWia::SetServiceAvailable(true);
        VirtualWia::SetDevices({TVirtualWiaDevice{}});
        SetWiaDialogs(&dialogs);
        SetWiaWaitHook([this](int milliseconds) { clock += milliseconds; });
    }
    void TearDown() override {
        WiaProcessEvents();
        SetWiaDialogs(nullptr);
        SetWiaWaitHook(nullptr);
        VirtualWia::SetDevices({TVirtualWiaDevice{}});
    }

    static TVirtualWiaDevice Device(const std::string& name) {
        TVirtualWiaDevice device;
        device.Name = name;
        device.Id = "{" + name + "}\\0000";
        return device;
    }
    static int LogCount(const std::string& part) {
        const auto& log = VirtualWia::Log();
        return int(std::count_if(log.begin(), log.end(),
                                 [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    TScriptedWiaDialogs dialogs;
    int clock = 0;
};
