/*
 * Routes an exception to one process-wide handler, or to a message box when none is installed. The
 * handler is copied under the lock and called after its release, so it may install another
 * handler, or fail and be reported, without deadlocking.
 */
#include "platform/win/EventGuard.h"

#include <cstdio>
#include <mutex>

#include "platform/win/Exception.h"
#include "platform/win/MessageBoxes.h"

namespace {

std::mutex handlerMutex;
ApplicationExceptionHandler installedHandler;

ApplicationExceptionHandler CurrentHandler()
{
    std::lock_guard lock(handlerMutex);
    return installedHandler;
}

void DefaultHandler(const std::exception& exception)
{
    ShowMessage(exception.what());
}

}  // namespace

ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler handler)
{
    std::lock_guard lock(handlerMutex);
    // After the swap the parameter holds the former handler, which is what gets returned.
    std::swap(installedHandler, handler);
    return handler;
}

void HandleApplicationException(std::exception_ptr exception) noexcept
{
    const ApplicationExceptionHandler handler = CurrentHandler();
    auto deliver = [&](const std::exception& e) {
        if (handler)
            handler(e);
        else
            DefaultHandler(e);
    };
    try {
        // The inner try recovers the exception's type by rethrowing it; the outer one catches what
        // the handler throws, which would otherwise end the program because this function is
        // noexcept.
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            deliver(e);
        } catch (...) {
            deliver(Exception("Unknown exception"));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in the application exception handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception in the application exception handler\n");
    }
}
