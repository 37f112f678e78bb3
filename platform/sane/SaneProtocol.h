#pragma once
// The framed messages between the program and its SANE worker process. A
// frame is a 5-byte header (body length, 32-bit little-endian, then the
// kind) and the body's fields: 32-bit little-endian integers, and texts and
// byte blocks as a 32-bit length and the bytes. Data frames carry raw bytes
// only, so a page's chunks go straight from the socket into their place.
// Every length is checked: a frame from a worker that is dying half-way is
// refused, never trusted.
#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SaneProtocol {

enum class Kind : uint8_t {
    // Requests, each answered by one Answer frame; ReadFrame by Data frames
    // and one End frame.
    List = 1,    // -> status, listing
    Open,        // device name -> status
    Options,     // -> status, option table
    GetValue,    // index, size -> status, value
    SetValue,    // index, value -> status, info, value as the backend left it
    Parameters,  // -> status, parameters
    Start,       // -> status
    // most bytes a chunk, most bytes in the frame -> Data..., End(status,
    // cancel taken). Data come as the driver delivers them, at least every
    // quarter second while bytes come in. A driver that goes on past the
    // frame's bytes, or reports more than it was asked for, is a fault: the
    // worker ends.
    ReadFrame,
    // -> status; sent while a frame streams, it stops the frame, whose End
    // then answers it (cancel taken 1).
    Cancel,
    Exit,        // closes the device and ends libsane -> status, then the worker ends
    Answer = 64,
    Data,
    End,
};

constexpr size_t kHeaderBytes = 5;
constexpr uint32_t kMostBody = 64u << 20;
// Limits on what a driver describes: larger counts and sizes are a driver
// fault, refused before anything is allocated for them.
constexpr uint32_t kMostItems = 1u << 16;        // options, list entries, devices
constexpr int32_t kMostOptionBytes = 1 << 20;    // one option's value
constexpr size_t kEndBytes = 8;                  // an End frame's body

struct Header {
    uint32_t length = 0;  // of the body, kind excluded
    Kind kind = Kind::Answer;
};

// The header of a frame; none for an unknown kind or a body past the limit.
std::optional<Header> ParseHeader(const uint8_t (&bytes)[kHeaderBytes]);
// Writes the header of a frame into its first kHeaderBytes.
void PutHeader(uint8_t* frame, const Header& header);

class Writer {
public:
    explicit Writer(Kind kind);
    Writer& Int(int32_t value);
    Writer& Text(const std::string& text);
    Writer& Bytes(const void* data, size_t length);
    // The whole frame, header included.
    const std::vector<uint8_t>& Frame();

private:
    std::vector<uint8_t> bytes_;
};

// Reads the fields of one body; any field past its end makes the reader
// fail, and a failed reader gives only zeros and empty texts.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), left_(length) {}
    int32_t Int();
    std::string Text();
    std::vector<uint8_t> Bytes();
    // A count of items that each take at least itemBytes of the body.
    uint32_t Count(size_t itemBytes);
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && left_ == 0; }

private:
    bool Take(size_t length);
    const uint8_t* data_;
    size_t left_;
    bool ok_ = true;
};

struct DeviceInfo {
    std::string name, vendor, model, type;
};

struct Listing {
    int32_t version = 0;  // libsane's version code
    std::vector<DeviceInfo> devices;
};

// One option as sane_get_option_descriptor described it.
struct OptionInfo {
    std::string name;
    SANE_Value_Type type = SANE_TYPE_BOOL;
    SANE_Unit unit = SANE_UNIT_NONE;
    SANE_Int size = 0;
    SANE_Int cap = 0;
    SANE_Constraint_Type constraint = SANE_CONSTRAINT_NONE;
    SANE_Range range{};
    std::vector<SANE_Word> words;       // word list, without its count
    std::vector<std::string> strings;   // string list
};

void Put(Writer& writer, const Listing& listing);
bool Get(Reader& reader, Listing& listing);
void Put(Writer& writer, const std::vector<OptionInfo>& options);
bool Get(Reader& reader, std::vector<OptionInfo>& options);
void Put(Writer& writer, const SANE_Parameters& parameters);
bool Get(Reader& reader, SANE_Parameters& parameters);

}  // namespace SaneProtocol
