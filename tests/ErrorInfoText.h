#pragma once
// What a container sees of a failed call: the description in the thread's
// error information, "" when there is none.
#include "platform/com/Automation.h"
#include "platform/com/Ole.h"

#include <string>

inline std::string LastErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "";
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->Release();
    std::string description = Utf8FromBstr(text);
    SysFreeString(text);
    return description;
}
