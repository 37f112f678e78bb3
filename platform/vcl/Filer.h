#pragma once
// The class library's binary component streaming, as far as a control's
// published properties need it: the signature "TPF0", the component's class
// name and name, its properties by name with typed values, and the end
// marks of the property list and of the (empty) list of children.
//
// Integers take the smallest of 8, 16 and 32 bits; booleans are a value
// type of their own; enumerations are written as their identifiers; texts of
// plain ASCII are short strings up to 255 bytes and long strings beyond,
// any other text a UTF-8 string.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/vcl/Streams.h"

// A damaged or foreign component stream.
class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// An enumeration value: its identifier.
struct TFilerIdent {
    std::string name;
    bool operator==(const TFilerIdent&) const = default;
};

using TFilerValue = std::variant<bool, int32_t, std::string, TFilerIdent>;

struct TFilerProperty {
    std::string name;
    TFilerValue value;
};

struct TFilerComponent {
    std::string className;
    std::string name;
    std::vector<TFilerProperty> properties;
};

void WriteComponent(TStream& stream, const TFilerComponent& component);
// Reads exactly one component from the stream's position. A stream that is
// none raises EFilerError ("Invalid stream format", "Invalid property
// value"); one that ends early raises EReadError.
TFilerComponent ReadComponent(TStream& stream);
