#pragma once
// The class library's exception root: every failure the system raises carries
// a message text, and handlers catch this type around their steps.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};
