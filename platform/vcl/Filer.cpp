/*
 * Turns one component record into the binary stream form and back. WriteComponent emits the
 * signature, both names, then name and value pairs; WriteValue picks a type byte from the
 * variant's alternative, and ReadValue uses that byte to decide how many bytes follow. The two
 * halves must agree on type bytes, little-endian order and the zero bytes that close the lists.
 * Nothing is kept between calls except the stream's own position, so the reads must happen in
 * exactly the order of the writes.
 */
#include "platform/vcl/Filer.h"

#include <algorithm>
#include <limits>

#include "platform/vcl/TextEncoding.h"

namespace {

// The value types of the format.
enum TValueType : uint8_t {
    vaNull = 0,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaLString = 12,
    vaInt64 = 19,
    vaUTF8String = 20,
};

constexpr char kSignature[4] = {'T', 'P', 'F', '0'};
// A prefix byte of flags before the class name: 0xF0 | flags.
constexpr uint8_t kPrefixMask = 0xF0;
constexpr uint8_t kChildPosition = 0x02;

// ---- writing ----

void WriteByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

// Emits the low byte first: 0x1234 with bytes = 2 goes out as 34 12. The buffer limits bytes to 8.
void WriteLittleEndian(TStream& stream, uint64_t value, int bytes) {
    uint8_t buffer[8];
    for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(value >> (8 * i));
    stream.WriteBuffer(buffer, bytes);
}

void WriteShortString(TStream& stream, const std::string& text) {
    // The length is stored in one byte, so a longer text could not be read back.
    if (text.size() > 255) throw EFilerError("Invalid stream format");
    WriteByte(stream, static_cast<uint8_t>(text.size()));
    stream.WriteBuffer(text);
}

// Takes the narrowest type that holds the value with its sign: 127 fits vaInt8, while 200 goes out
// as vaInt16 followed by C8 00.
void WriteInteger(TStream& stream, int32_t value) {
    if (value >= -128 && value <= 127) {
        WriteByte(stream, vaInt8);
        WriteLittleEndian(stream, static_cast<uint8_t>(value), 1);
    } else if (value >= -32768 && value <= 32767) {
        WriteByte(stream, vaInt16);
        WriteLittleEndian(stream, static_cast<uint16_t>(value), 2);
    } else {
        WriteByte(stream, vaInt32);
        WriteLittleEndian(stream, static_cast<uint32_t>(value), 4);
    }
}

// The short form needs both plain ASCII and at most 255 bytes. A short text with other characters
// still takes the four-byte length, because vaUTF8String is what marks its encoding.
void WriteText(TStream& stream, const std::string& text) {
    if (IsAscii(text) && text.size() <= 255) {
        WriteByte(stream, vaString);
        WriteShortString(stream, text);
        return;
    }
    WriteByte(stream, IsAscii(text) ? vaLString : vaUTF8String);
    WriteLittleEndian(stream, static_cast<uint32_t>(text.size()), 4);
    stream.WriteBuffer(text);
}

void WriteValue(TStream& stream, const TFilerValue& value) {
    if (const bool* flag = std::get_if<bool>(&value))
        WriteByte(stream, *flag ? vaTrue : vaFalse);
    else if (const int32_t* number = std::get_if<int32_t>(&value))
        WriteInteger(stream, *number);
    else if (const std::string* text = std::get_if<std::string>(&value))
        WriteText(stream, *text);
    else {
        // The identifier is the one alternative of the variant left here, so std::get cannot throw
        // for a value that holds one.
        WriteByte(stream, vaIdent);
        WriteShortString(stream, std::get<TFilerIdent>(value).name);
    }
}

// ---- reading ----

uint8_t ReadByte(TStream& stream) {
    uint8_t value = 0;
    stream.ReadBuffer(&value, 1);
    return value;
}

// Starts at the last byte, the most significant one, and shifts it up as the others follow: 34 12
// becomes 0x12, then 0x1234. The result is unsigned; callers cast it to the stored width to get
// the sign back.
uint64_t ReadLittleEndian(TStream& stream, int bytes) {
    uint8_t buffer[8] = {};
    stream.ReadBuffer(buffer, bytes);
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | buffer[i];
    return value;
}

// A length read from a damaged stream may be far beyond its end: the text
// grows as its bytes arrive, so the stream runs out before memory does.
std::string ReadBytes(TStream& stream, uint64_t count) {
    std::string text;
    constexpr uint64_t kChunk = 1 << 16;
    while (count > 0) {
        const uint64_t step = std::min(count, kChunk);
        const std::size_t at = text.size();
        text.resize(at + step);
        stream.ReadBuffer(text.data() + at, static_cast<int64_t>(step));
        count -= step;
    }
    return text;
}

std::string ReadShortString(TStream& stream) { return ReadBytes(stream, ReadByte(stream)); }

[[noreturn]] void InvalidValue() { throw EFilerError("Invalid property value"); }

int32_t ReadInteger(TStream& stream, uint8_t type) {
    switch (type) {
    // The narrow cast restores the sign: FF is read as 255 and becomes -1.
    case vaInt8: return static_cast<int8_t>(ReadLittleEndian(stream, 1));
    case vaInt16: return static_cast<int16_t>(ReadLittleEndian(stream, 2));
    case vaInt32: return static_cast<int32_t>(ReadLittleEndian(stream, 4));
    default: {
        const auto wide = static_cast<int64_t>(ReadLittleEndian(stream, 8));
        // A 64-bit value is accepted only if it fits the 32-bit alternative of TFilerValue;
        // 2147483648 is refused, not cut down.
        if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
            InvalidValue();
        return static_cast<int32_t>(wide);
    }
    }
}

TFilerValue ReadValue(TStream& stream) {
    const uint8_t type = ReadByte(stream);
    switch (type) {
    case vaFalse: return false;
    case vaTrue: return true;
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64: return ReadInteger(stream, type);
    case vaString: return ReadShortString(stream);
    case vaLString:
    // Both long forms return their bytes unchanged. The type byte is not kept, since WriteText
    // works it out again from the text.
    case vaUTF8String: return ReadBytes(stream, ReadLittleEndian(stream, 4));
    case vaIdent: return TFilerIdent{ReadShortString(stream)};
    default: InvalidValue();
    }
}

// The class name, after the optional prefix of flags (a child position that
// follows the prefix is skipped).
std::string ReadClassName(TStream& stream) {
    uint8_t length = ReadByte(stream);
    // A first byte with its high four bits set is a prefix, not a length. For F2, bit 0x02 is set,
    // so an integer is read and dropped before the real length byte; for F0 the length follows at
    // once.
    if ((length & kPrefixMask) == kPrefixMask) {
        if (length & kChildPosition) {
            const uint8_t type = ReadByte(stream);
            if (type != vaInt8 && type != vaInt16 && type != vaInt32) throw EFilerError("Invalid stream format");
            // The result is unused, but the call must stay: it moves the stream past the position.
            ReadInteger(stream, type);
        }
        length = ReadByte(stream);
    }
    return ReadBytes(stream, length);
}

}  // namespace

void WriteComponent(TStream& stream, const TFilerComponent& component) {
    stream.WriteBuffer(kSignature, sizeof kSignature);
    WriteShortString(stream, component.className);
    WriteShortString(stream, component.name);
    for (const TFilerProperty& property : component.properties) {
        WriteShortString(stream, property.name);
        WriteValue(stream, property.value);
    }
    // Read back as a short string, this zero is an empty name, which ends the loop in
    // ReadComponent. A property therefore needs a name that is not empty.
    WriteByte(stream, vaNull);  // end of the properties
    WriteByte(stream, vaNull);  // end of the children
}

TFilerComponent ReadComponent(TStream& stream) {
    char signature[sizeof kSignature];
    stream.ReadBuffer(signature, sizeof signature);
    if (!std::equal(signature, signature + sizeof signature, kSignature)) throw EFilerError("Invalid stream format");
    TFilerComponent component;
    component.className = ReadClassName(stream);
    component.name = ReadShortString(stream);
    for (std::string name = ReadShortString(stream); !name.empty(); name = ReadShortString(stream))
        component.properties.push_back({name, ReadValue(stream)});
    // Where a child would begin, any byte but the end mark is refused, so a component with
    // children raises an error.
    if (ReadByte(stream) != vaNull) throw EFilerError("Invalid stream format");
    return component;
}
