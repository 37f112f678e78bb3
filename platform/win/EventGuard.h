#pragma once
// No exception ever unwinds through Qt: every event handler runs inside
// RunGuarded, which hands an escaped exception to the application's
// exception handler (the class library's application exception event).
#include <exception>
#include <functional>
#include <utility>

using ApplicationExceptionHandler = std::function<void(const std::exception&)>;

// Installs the handler; an empty one restores the default, which shows the
// message with ShowMessage. Returns the handler installed before.
ApplicationExceptionHandler SetApplicationExceptionHandler(ApplicationExceptionHandler handler);

// Passes the exception to the handler; anything the handler itself throws is
// reported on stderr and dropped. An exception of no std type arrives as an
// Exception with the message "Unknown exception".
void HandleApplicationException(std::exception_ptr exception) noexcept;

template <typename Function>
void RunGuarded(Function&& function) noexcept
{
    try {
        std::forward<Function>(function)();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

// Wraps a handler for connecting to a Qt signal.
template <typename Function>
auto Guarded(Function function)
{
    return [function = std::move(function)](auto&&... arguments) mutable noexcept {
        RunGuarded([&] { function(std::forward<decltype(arguments)>(arguments)...); });
    };
}
