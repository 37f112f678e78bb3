/*
 * Translates between options addressed by name and the raw words and byte buffers that the device
 * calls exchange. A read looks the option up, checks its type and that it is active, then fetches
 * it into a buffer sized from the option's own descriptor; a failed check or fetch becomes an
 * empty optional. Writes go through a stricter lookup that also requires the option to be
 * settable, and hand back the device's status. Units, constraints and choices come from the
 * descriptor alone, without asking the device for a value.
 */
#include "platform/sanesource/SaneOptions.h"

#include "platform/win/Rounding.h"

#include <algorithm>
#include <cstring>

namespace {

// Fixed point carries 16 fraction bits: the word 98304 reads as 1.5, while an integer option's
// word passes through unchanged.
double FromWord(SANE_Value_Type type, SANE_Word word) {
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

// An integer option gets the rounded value, so a resolution computed as 299.9999 is sent as 300
// and not cut to 299.
SANE_Word ToWord(SANE_Value_Type type, double value) {
    return type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(Round(value));
}

bool IsNumber(const SaneProtocol::OptionInfo& option) {
    return option.type == SANE_TYPE_INT || option.type == SANE_TYPE_FIXED;
}

}  // namespace

const SaneProtocol::OptionInfo* SaneOptions::Find(const std::string& name, SANE_Int& index) const {
    const std::vector<SaneProtocol::OptionInfo>& options = device_.Options();
    // Option 0 holds SANE's option count, so the search starts at 1. After a miss the index names
    // no option; use it only with a non-null result.
    for (index = 1; size_t(index) < options.size(); ++index)
        if (options[size_t(index)].name == name) return &options[size_t(index)];
    return nullptr;
}

const SaneProtocol::OptionInfo* SaneOptions::Settable(const std::string& name, SANE_Int& index) const {
    const SaneProtocol::OptionInfo* option = Find(name, index);
    if (!option || !SANE_OPTION_IS_ACTIVE(option->cap) || !SANE_OPTION_IS_SETTABLE(option->cap)) return nullptr;
    return option;
}

std::optional<double> SaneOptions::Number(const std::string& name) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Find(name, index);
    if (!option || !IsNumber(*option) || !SANE_OPTION_IS_ACTIVE(option->cap)) return std::nullopt;
    // An array option fills all of its size, so the buffer must hold every element although only
    // the first is returned. At least one word keeps front() valid.
    std::vector<SANE_Word> words(std::max<size_t>(1, option->size / sizeof(SANE_Word)));
    if (device_.Get(index, words.data()) != SANE_STATUS_GOOD)
        return std::nullopt;
    return FromWord(option->type, words.front());
}

std::optional<std::string> SaneOptions::Text(const std::string& name) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Find(name, index);
    if (!option || option->type != SANE_TYPE_STRING || !SANE_OPTION_IS_ACTIVE(option->cap)) return std::nullopt;
    // The extra zero byte ends the text even when the backend fills the whole buffer.
    std::vector<char> text(static_cast<size_t>(option->size) + 1, 0);
    if (device_.Get(index, text.data()) != SANE_STATUS_GOOD)
        return std::nullopt;
    return std::string(text.data());
}

std::optional<SANE_Unit> SaneOptions::Unit(const std::string& name) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Find(name, index);
    if (!option) return std::nullopt;
    return option->unit;
}

std::optional<SaneNumberConstraint> SaneOptions::NumberConstraint(const std::string& name) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Find(name, index);
    if (!option || !IsNumber(*option)) return std::nullopt;
    SaneNumberConstraint constraint;
    if (option->constraint == SANE_CONSTRAINT_RANGE) {
        const SANE_Range& range = option->range;
        constraint.isRange = true;
        constraint.minValue = FromWord(option->type, range.min);
        constraint.maxValue = FromWord(option->type, range.max);
        constraint.step = FromWord(option->type, range.quant);
        return constraint;
    }
    if (option->constraint == SANE_CONSTRAINT_WORD_LIST) {
        for (SANE_Word word : option->words) constraint.values.push_back(FromWord(option->type, word));
        return constraint;
    }
    return std::nullopt;
}

std::vector<std::string> SaneOptions::TextChoices(const std::string& name) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Find(name, index);
    if (!option || option->constraint != SANE_CONSTRAINT_STRING_LIST) return {};
    return option->strings;
}

SANE_Status SaneOptions::SetNumber(const std::string& name, double value) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Settable(name, index);
    if (!option || !IsNumber(*option)) return SANE_STATUS_UNSUPPORTED;
    // Every element of an array option gets the same value.
    std::vector<SANE_Word> words(std::max<size_t>(1, option->size / sizeof(SANE_Word)), ToWord(option->type, value));
    return device_.Set(index, words.data());
}

SANE_Status SaneOptions::SetText(const std::string& name, const std::string& value) const {
    SANE_Int index = 0;
    const SaneProtocol::OptionInfo* option = Settable(name, index);
    if (!option || option->type != SANE_TYPE_STRING) return SANE_STATUS_UNSUPPORTED;
    // The terminator counts: an option of size 8 takes at most 7 characters.
    if (value.size() + 1 > static_cast<size_t>(option->size)) return SANE_STATUS_INVAL;
    std::vector<char> text(static_cast<size_t>(option->size), 0);
    std::memcpy(text.data(), value.data(), value.size());
    return device_.Set(index, text.data());
}
