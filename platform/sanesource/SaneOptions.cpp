#include "platform/sanesource/SaneOptions.h"

#include "platform/win/Rounding.h"

#include <algorithm>
#include <cstring>

namespace {

double FromWord(SANE_Value_Type type, SANE_Word word) {
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

SANE_Word ToWord(SANE_Value_Type type, double value) {
    return type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(Round(value));
}

bool IsNumber(const SANE_Option_Descriptor& option) {
    return option.type == SANE_TYPE_INT || option.type == SANE_TYPE_FIXED;
}

}  // namespace

const SANE_Option_Descriptor* SaneOptions::Find(const std::string& name, SANE_Int& index) const {
    SANE_Int count = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return nullptr;
    for (index = 1; index < count; ++index) {
        const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle_, index);
        if (option && option->name && name == option->name) return option;
    }
    return nullptr;
}

const SANE_Option_Descriptor* SaneOptions::Settable(const std::string& name, SANE_Int& index) const {
    const SANE_Option_Descriptor* option = Find(name, index);
    if (!option || !SANE_OPTION_IS_ACTIVE(option->cap) || !SANE_OPTION_IS_SETTABLE(option->cap)) return nullptr;
    return option;
}

std::optional<double> SaneOptions::Number(const std::string& name) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Find(name, index);
    if (!option || !IsNumber(*option) || !SANE_OPTION_IS_ACTIVE(option->cap)) return std::nullopt;
    std::vector<SANE_Word> words(std::max<size_t>(1, option->size / sizeof(SANE_Word)));
    if (sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return FromWord(option->type, words.front());
}

std::optional<std::string> SaneOptions::Text(const std::string& name) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Find(name, index);
    if (!option || option->type != SANE_TYPE_STRING || !SANE_OPTION_IS_ACTIVE(option->cap)) return std::nullopt;
    std::vector<char> text(static_cast<size_t>(option->size) + 1, 0);
    if (sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, text.data(), nullptr) != SANE_STATUS_GOOD)
        return std::nullopt;
    return std::string(text.data());
}

std::optional<SANE_Unit> SaneOptions::Unit(const std::string& name) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Find(name, index);
    if (!option) return std::nullopt;
    return option->unit;
}

std::optional<SaneNumberConstraint> SaneOptions::NumberConstraint(const std::string& name) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Find(name, index);
    if (!option || !IsNumber(*option)) return std::nullopt;
    SaneNumberConstraint constraint;
    if (option->constraint_type == SANE_CONSTRAINT_RANGE && option->constraint.range) {
        const SANE_Range& range = *option->constraint.range;
        constraint.isRange = true;
        constraint.minValue = FromWord(option->type, range.min);
        constraint.maxValue = FromWord(option->type, range.max);
        constraint.step = FromWord(option->type, range.quant);
        return constraint;
    }
    if (option->constraint_type == SANE_CONSTRAINT_WORD_LIST && option->constraint.word_list) {
        const SANE_Word* list = option->constraint.word_list;
        for (SANE_Word i = 1; i <= list[0]; ++i) constraint.values.push_back(FromWord(option->type, list[i]));
        return constraint;
    }
    return std::nullopt;
}

std::vector<std::string> SaneOptions::TextChoices(const std::string& name) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Find(name, index);
    std::vector<std::string> choices;
    if (!option || option->constraint_type != SANE_CONSTRAINT_STRING_LIST || !option->constraint.string_list)
        return choices;
    for (const SANE_String_Const* item = option->constraint.string_list; *item; ++item) choices.emplace_back(*item);
    return choices;
}

SANE_Status SaneOptions::SetNumber(const std::string& name, double value) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Settable(name, index);
    if (!option || !IsNumber(*option)) return SANE_STATUS_UNSUPPORTED;
    std::vector<SANE_Word> words(std::max<size_t>(1, option->size / sizeof(SANE_Word)), ToWord(option->type, value));
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, words.data(), nullptr);
}

SANE_Status SaneOptions::SetText(const std::string& name, const std::string& value) const {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* option = Settable(name, index);
    if (!option || option->type != SANE_TYPE_STRING) return SANE_STATUS_UNSUPPORTED;
    if (value.size() + 1 > static_cast<size_t>(option->size)) return SANE_STATUS_INVAL;
    std::vector<char> text(static_cast<size_t>(option->size), 0);
    std::memcpy(text.data(), value.data(), value.size());
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
}
