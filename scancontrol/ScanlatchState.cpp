// The control's saved state: its published properties in the class
// library's component stream.
#include <optional>
#include <utility>

#include "platform/vcl/Filer.h"
#include "platform/win/Text.h"
#include "scancontrol/Scanlatch.h"

namespace {

// Saves and loads the control through one table, kPublished, whose rows pair a property name with
// its declared default, a check of the value and the functions that read and write it. WriteState
// walks the table in order and hands the values that differ from their defaults to WriteComponent.
// ReadState goes the other way: it takes a whole component from the stream, finds the row of each
// property by name, checks every value and only then applies them. A row added to the table takes
// part in both directions without further code.
struct Published {
    const char* name;
    // Compared as a TFilerValue, so it has to hold the same alternative that read returns; Cursor
    // therefore gives its 16-bit number as int32_t, matching its default 0.
    std::optional<TFilerValue> declaredDefault;  // none: always written
    // ReadState calls it before write, which unpacks the value without a check of its own, so it
    // must refuse whatever write cannot take.
    bool (*accepts)(const TFilerValue& value);
    // The control is not const here because some getters, CurrentDevice and UseADF among them, are
    // not const members.
    TFilerValue (*read)(TScanlatch& control);
    void (*write)(TScanlatch& control, const TFilerValue& value);
};

// Tests the alternative held and converts nothing: the integer 1 is refused for a bool property
// such as UseADF.
template <typename T> bool Is(const TFilerValue& value) { return std::holds_alternative<T>(value); }

// Only for values that the property accepts.
template <typename T> T As(const TFilerValue& value) { return std::get<T>(value); }

// HelpType is an enumeration of two values, written as their identifiers.
TFilerValue HelpTypeValue(int32_t type) { return TFilerIdent{type == 0 ? "htKeyword" : "htContext"}; }

// -1 for a value that names no help type.
int32_t HelpTypeCode(const TFilerValue& value) {
    // The numeric form is taken too, but only 0 and 1; a 2 gives -1, which AcceptsHelpType
    // refuses.
    if (const int32_t* number = std::get_if<int32_t>(&value)) return *number == 0 || *number == 1 ? *number : -1;
    const TFilerIdent* ident = std::get_if<TFilerIdent>(&value);
    // get_if gives null for any other alternative, a string for example, so ident is tested before
    // its name is read.
    if (ident && SameNameIgnoringCase(ident->name, "htKeyword")) return 0;
    if (ident && SameNameIgnoringCase(ident->name, "htContext")) return 1;
    return -1;
}

bool AcceptsHelpType(const TFilerValue& value) { return HelpTypeCode(value) >= 0; }

// The cursor number is 16 bits wide, as the dispatch interface passes it.
bool AcceptsCursor(const TFilerValue& value) {
    // The type test comes first because std::get throws on another alternative. The range test
    // keeps the later cast to int16_t from changing the number: 40000 is refused here instead of
    // turning into -25536.
    return Is<int32_t>(value) && std::in_range<int16_t>(As<int32_t>(value));
}

// The inherited properties first, then the control's own; the events carry
// no stored value and Name is never written.
const Published kPublished[] = {
    {"Tag", 0, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.Tag; },
     [](TScanlatch& c, const TFilerValue& v) { c.Tag = As<int32_t>(v); }},
    {"Left", std::nullopt, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.x(); },
     [](TScanlatch& c, const TFilerValue& v) { c.move(As<int32_t>(v), c.y()); }},
    {"Top", std::nullopt, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.y(); },
     [](TScanlatch& c, const TFilerValue& v) { c.move(c.x(), As<int32_t>(v)); }},
    {"Width", std::nullopt, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.width(); },
     [](TScanlatch& c, const TFilerValue& v) { c.resize(As<int32_t>(v), c.height()); }},
    {"Height", std::nullopt, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.height(); },
     [](TScanlatch& c, const TFilerValue& v) { c.resize(c.width(), As<int32_t>(v)); }},
    {"Cursor", 0, AcceptsCursor, [](TScanlatch& c) -> TFilerValue { return int32_t{c.CursorNumber}; },
     [](TScanlatch& c, const TFilerValue& v) { c.CursorNumber = static_cast<int16_t>(As<int32_t>(v)); }},
    {"Hint", std::string(), Is<std::string>, [](TScanlatch& c) -> TFilerValue { return c.Hint; },
     [](TScanlatch& c, const TFilerValue& v) { c.Hint = As<std::string>(v); }},
    {"HelpType", TFilerIdent{"htContext"}, AcceptsHelpType, [](TScanlatch& c) { return HelpTypeValue(c.HelpType); },
     [](TScanlatch& c, const TFilerValue& v) { c.HelpType = HelpTypeCode(v); }},
    {"HelpKeyword", std::string(), Is<std::string>, [](TScanlatch& c) -> TFilerValue { return c.HelpKeyword; },
     [](TScanlatch& c, const TFilerValue& v) { c.HelpKeyword = As<std::string>(v); }},
    {"HelpContext", 0, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.HelpContext; },
     [](TScanlatch& c, const TFilerValue& v) { c.HelpContext = As<int32_t>(v); }},
    {"CurrentDevice", -1, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.CurrentDevice(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetCurrentDevice(As<int32_t>(v)); }},
    {"UseInterface", true, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.UseInterface(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetUseInterface(As<bool>(v)); }},
    {"ShowProgress", false, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.ShowProgress(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetShowProgress(As<bool>(v)); }},
    {"WaitForAcquire", true, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.WaitForAcquire(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetWaitForAcquire(As<bool>(v)); }},
    {"JPEGQuality", 90, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.JPEGQuality(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetJPEGQuality(As<int32_t>(v)); }},
    {"AppName", std::nullopt, Is<std::string>, [](TScanlatch& c) -> TFilerValue { return c.AppName(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetAppName(As<std::string>(v)); }},
    {"UseADF", false, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.UseADF(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetUseADF(As<bool>(v)); }},
    {"MultiImage", false, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.MultiImage(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetMultiImage(As<bool>(v)); }},
    {"ImagesToRead", 0, Is<int32_t>, [](TScanlatch& c) -> TFilerValue { return c.ImagesToRead(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetImagesToRead(As<int32_t>(v)); }},
    {"KeepImages", false, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.KeepImages(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetKeepImages(As<bool>(v)); }},
    // Declared True although the stored copy starts False: saved as the client reports it.
    {"ClearBeforeAcquire", true, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.ClearBeforeAcquire(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetClearBeforeAcquire(As<bool>(v)); }},
    {"KeepInterfaceOpen", false, Is<bool>, [](TScanlatch& c) -> TFilerValue { return c.KeepInterfaceOpen(); },
     [](TScanlatch& c, const TFilerValue& v) { c.SetKeepInterfaceOpen(As<bool>(v)); }},
};

// Written as the component's class and demanded again by ReadState, so changing it makes states
// saved earlier unreadable.
constexpr const char* kClassName = "TScanlatch";

// The reference points into the static table, so a caller may keep its address, as ReadState does.
const Published& FindPublished(const std::string& name) {
    for (const Published& property : kPublished)
        if (SameNameIgnoringCase(property.name, name)) return property;
    // ReadState gets here before it sets anything, so one unknown name rejects the whole state and
    // leaves the control as it was.
    throw EFilerError("Property " + name + " does not exist");
}

}  // namespace

void TScanlatch::WriteState(TStream& stream) {
    TFilerComponent component{kClassName, "", {}};
    for (const Published& property : kPublished) {
        TFilerValue value = property.read(*this);
        // Left, Top, Width, Height and AppName have no declared default and are written every
        // time. A JPEGQuality of 90 is left out, while 75 is written.
        if (property.declaredDefault && value == *property.declaredDefault) continue;
        component.properties.push_back({property.name, std::move(value)});
    }
    // Comes after the loop, so a getter that throws leaves the stream untouched.
    WriteComponent(stream, component);
}

// A property that the stream does not mention keeps the value the control has; no declared default
// is put back.
void TScanlatch::ReadState(TStream& stream) {
    // Must outlive settings, which holds pointers to the values inside it.
    const TFilerComponent component = ReadComponent(stream);
    if (!SameNameIgnoringCase(component.className, kClassName))
        throw EFilerError("Stream holds a " + component.className + ", not a " + kClassName);
    std::vector<std::pair<const Published*, const TFilerValue*>> settings;
    for (const TFilerProperty& property : component.properties) {
        const Published& published = FindPublished(property.name);
        if (!published.accepts(property.value)) throw EFilerError("Invalid property value");
        settings.emplace_back(&published, &property.value);
    }
    // Applied in the order of the stream, not of the table, so of two entries with the same name
    // the later one wins. Left and Top each keep the other coordinate as it is, so either order
    // gives the same position.
    for (const auto& [property, value] : settings) property->write(*this, *value);
}
