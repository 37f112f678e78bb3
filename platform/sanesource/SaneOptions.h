#pragma once
// A SANE device's options by name: numbers (integer or fixed point, read
// and written as doubles), texts, and the constraints a source turns into
// capability containers. Options are looked up by name on every call, since
// a backend may reload its option list after any change.
#include "platform/sane/SaneDevice.h"

#include <optional>
#include <string>
#include <vector>

struct SaneNumberConstraint {
    bool isRange = false;
    double minValue = 0, maxValue = 0, step = 0;  // range; step 0: any value
    std::vector<double> values;                    // word list
};

class SaneOptions {
public:
    explicit SaneOptions(SaneDevice& device) : device_(device) {}

    std::optional<double> Number(const std::string& name) const;
    std::optional<std::string> Text(const std::string& name) const;
    // The option's unit, or none when the device lacks it.
    std::optional<SANE_Unit> Unit(const std::string& name) const;
    std::optional<SaneNumberConstraint> NumberConstraint(const std::string& name) const;
    std::vector<std::string> TextChoices(const std::string& name) const;

    // SANE_STATUS_UNSUPPORTED for an option that is missing, inactive or
    // not settable by software.
    SANE_Status SetNumber(const std::string& name, double value) const;
    SANE_Status SetText(const std::string& name, const std::string& value) const;

private:
    const SaneProtocol::OptionInfo* Find(const std::string& name, SANE_Int& index) const;
    const SaneProtocol::OptionInfo* Settable(const std::string& name, SANE_Int& index) const;

    SaneDevice& device_;
};
