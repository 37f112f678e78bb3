/*
 * Turns requests and answers into framed bytes and back. A Writer keeps room for the header,
 * appends fields and fills in the length when Frame is called; on the other side ParseHeader vets
 * the header and a Reader walks the body. Each Put and its Get must name the same fields in the
 * same order, since nothing in the bytes tells one field from another. A Reader's first failure
 * sticks, so a Get can read on and test AtEnd once at its end.
 */
#include "platform/sane/SaneProtocol.h"

#include <cstring>

namespace SaneProtocol {

namespace {

bool KnownKind(uint8_t kind) {
    // Kinds lie in two runs, 1 to 10 and 64 to 66; one added after Exit or End stays unknown until
    // these bounds move.
    return (kind >= uint8_t(Kind::List) && kind <= uint8_t(Kind::Exit)) ||
           (kind >= uint8_t(Kind::Answer) && kind <= uint8_t(Kind::End));
}

void PutLE(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

uint32_t GetLE(const uint8_t* bytes) {
    // Each byte is widened before its shift: 128 or more shifted by 24 would overflow a signed
    // int.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

std::optional<Header> ParseHeader(const uint8_t (&bytes)[kHeaderBytes]) {
    const uint32_t length = GetLE(bytes);
    if (length > kMostBody || !KnownKind(bytes[4])) return std::nullopt;
    return Header{length, Kind(bytes[4])};
}

void PutHeader(uint8_t* frame, const Header& header) {
    for (int i = 0; i < 4; ++i) frame[i] = uint8_t(header.length >> (8 * i));
    frame[4] = uint8_t(header.kind);
}

Writer::Writer(Kind kind) : bytes_(kHeaderBytes) { PutHeader(bytes_.data(), {0, kind}); }

Writer& Writer::Int(int32_t value) {
    PutLE(bytes_, uint32_t(value));
    return *this;
}

Writer& Writer::Text(const std::string& text) { return Bytes(text.data(), text.size()); }

Writer& Writer::Bytes(const void* data, size_t length) {
    PutLE(bytes_, uint32_t(length));
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + length);
    return *this;
}

const std::vector<uint8_t>& Writer::Frame() {
    // The kind is read back from byte 4, where the constructor put it, and the length is worked
    // out anew, so fields may still follow a call.
    PutHeader(bytes_.data(), {uint32_t(bytes_.size() - kHeaderBytes), Kind(bytes_[4])});
    return bytes_;
}

// Only checks; the caller moves data_ and left_ itself. After a failure even a length of 0 is
// refused.
bool Reader::Take(size_t length) {
    if (!ok_ || length > left_) {
        ok_ = false;
        return false;
    }
    return true;
}

int32_t Reader::Int() {
    if (!Take(4)) return 0;
    const int32_t value = int32_t(GetLE(data_));
    data_ += 4;
    left_ -= 4;
    return value;
}

std::vector<uint8_t> Reader::Bytes() {
    // A negative length turns into 2^31 or more, far past the largest body, so Take refuses it.
    const uint32_t length = uint32_t(Int());
    if (!Take(length)) return {};
    std::vector<uint8_t> bytes(data_, data_ + length);
    data_ += length;
    left_ -= length;
    return bytes;
}

std::string Reader::Text() {
    const std::vector<uint8_t> bytes = Bytes();
    return std::string(bytes.begin(), bytes.end());
}

uint32_t Reader::Count(size_t itemBytes) {
    const uint32_t count = uint32_t(Int());
    // Refuses a count the rest of the body cannot hold before a caller loops on it: with 100 bytes
    // left and 16 an item, 7 fails, as 100 / 16 is 6.
    if (count > kMostItems || (itemBytes && count > left_ / itemBytes)) ok_ = false;
    return ok_ ? count : 0;
}

void Put(Writer& writer, const Listing& listing) {
    writer.Int(listing.version).Int(int32_t(listing.devices.size()));
    for (const DeviceInfo& device : listing.devices)
        writer.Text(device.name).Text(device.vendor).Text(device.model).Text(device.type);
}

bool Get(Reader& reader, Listing& listing) {
    listing.version = reader.Int();
    // A device takes at least 16 bytes: four texts, each with a 4-byte length.
    const uint32_t count = reader.Count(16);
    listing.devices.clear();
    for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
        DeviceInfo device;
        device.name = reader.Text();
        device.vendor = reader.Text();
        device.model = reader.Text();
        device.type = reader.Text();
        listing.devices.push_back(std::move(device));
    }
    return reader.AtEnd();
}

void Put(Writer& writer, const std::vector<OptionInfo>& options) {
    writer.Int(int32_t(options.size()));
    for (const OptionInfo& option : options) {
        writer.Text(option.name).Int(option.type).Int(option.unit).Int(option.size).Int(option.cap);
        // Goes out ahead of its data, because Get chooses by it what to read next.
        writer.Int(option.constraint);
        switch (option.constraint) {
        case SANE_CONSTRAINT_RANGE: writer.Int(option.range.min).Int(option.range.max).Int(option.range.quant); break;
        case SANE_CONSTRAINT_WORD_LIST:
            writer.Int(int32_t(option.words.size()));
            for (SANE_Word word : option.words) writer.Int(word);
            break;
        case SANE_CONSTRAINT_STRING_LIST:
            writer.Int(int32_t(option.strings.size()));
            for (const std::string& text : option.strings) writer.Text(text);
            break;
        default: break;
        }
    }
}

bool Get(Reader& reader, std::vector<OptionInfo>& options) {
    // Six fields of 4 bytes make 24 the least an option takes: the name's length, type, unit,
    // size, cap and constraint.
    const uint32_t count = reader.Count(24);
    options.clear();
    for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
        OptionInfo option;
        option.name = reader.Text();
        option.type = SANE_Value_Type(reader.Int());
        option.unit = SANE_Unit(reader.Int());
        option.size = reader.Int();
        option.cap = reader.Int();
        option.constraint = SANE_Constraint_Type(reader.Int());
        switch (option.constraint) {
        case SANE_CONSTRAINT_NONE: break;
        case SANE_CONSTRAINT_RANGE:
            option.range.min = reader.Int();
            option.range.max = reader.Int();
            option.range.quant = reader.Int();
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            for (uint32_t n = reader.Count(4), w = 0; w < n; ++w) option.words.push_back(reader.Int());
            break;
        case SANE_CONSTRAINT_STRING_LIST:
            // If a text is cut short, the loop adds empty ones up to n, and the closing AtEnd
            // refuses the table.
            for (uint32_t n = reader.Count(4), s = 0; s < n; ++s) option.strings.push_back(reader.Text());
            break;
        // How many bytes an unknown constraint carries cannot be told, so nothing after it could
        // be read.
        default: return false;
        }
        if (option.size < 0 || option.size > kMostOptionBytes) return false;
        options.push_back(std::move(option));
    }
    return reader.AtEnd();
}

void Put(Writer& writer, const SANE_Parameters& p) {
    writer.Int(p.format).Int(p.last_frame).Int(p.bytes_per_line).Int(p.pixels_per_line).Int(p.lines).Int(p.depth);
}

bool Get(Reader& reader, SANE_Parameters& p) {
    p.format = SANE_Frame(reader.Int());
    p.last_frame = reader.Int();
    p.bytes_per_line = reader.Int();
    p.pixels_per_line = reader.Int();
    p.lines = reader.Int();
    p.depth = reader.Int();
    // Bytes left over refuse the parameters just as missing ones do, so they must be the body's
    // last fields.
    return reader.AtEnd();
}

}  // namespace SaneProtocol
