#pragma once
// General exceptions of the class library's run time.
#include "platform/win/Exception.h"

class EConvertError : public Exception {
public:
    using Exception::Exception;
};
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception("Abstract Error") {}
};
class EOutOfResources : public Exception {
public:
    EOutOfResources() : Exception("Out of system resources") {}
};
// Silent exception: handlers stop what they do without reporting it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};
