// Frames from a SANE worker are untrusted: a worker that dies half-way, or
// a backend that scribbles over the worker's memory, may send anything.
// Every frame must parse or be refused within its bytes, and whatever a
// reader accepts must encode back to the same fields.
// Links: lm_saneprotocol
#include <cstdint>
#include <cstring>

#include "platform/sane/SaneProtocol.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace SaneProtocol;

namespace {

bool SameListing(const Listing& a, const Listing& b)
{
    if (a.version != b.version || a.devices.size() != b.devices.size())
        return false;
    for (size_t i = 0; i < a.devices.size(); ++i) {
        const DeviceInfo &x = a.devices[i], &y = b.devices[i];
        if (x.name != y.name || x.vendor != y.vendor || x.model != y.model || x.type != y.type)
            return false;
    }
    return true;
}

// The body written again from what a reader took, read once more.
template <class Value, class Same>
void RoundTrips(const Value& value, Same same)
{
    Writer writer(Kind::Answer);
    Put(writer, value);
    const std::vector<uint8_t>& frame = writer.Frame();
    Reader again(frame.data() + kHeaderBytes, frame.size() - kHeaderBytes);
    Value copy{};
    Require(Get(again, copy) && same(value, copy));
}

// Each way the program or the worker reads a body.
void ReadBody(Kind kind, const uint8_t* body, size_t length)
{
    {
        Reader reader(body, length);
        reader.Int();
        Listing listing;
        if (Get(reader, listing))
            RoundTrips(listing, SameListing);
    }
    {
        Reader reader(body, length);
        reader.Int();
        std::vector<OptionInfo> options;
        if (Get(reader, options)) {
            for (const OptionInfo& option : options)
                Require(option.size >= 0 && option.name.size() <= length);
            RoundTrips(options, [](const auto& a, const auto& b) { return a.size() == b.size(); });
        }
    }
    {
        Reader reader(body, length);
        reader.Int();
        SANE_Parameters parameters{};
        Get(reader, parameters);
    }
    Reader fields(body, length);
    if (kind == Kind::SetValue || kind == Kind::Answer) {
        fields.Int();
        const std::vector<uint8_t> bytes = fields.Bytes();
        Require(bytes.size() <= length);
    } else {
        const std::string text = fields.Text();
        Require(text.size() <= length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    while (size >= kHeaderBytes) {
        uint8_t bytes[kHeaderBytes];
        std::memcpy(bytes, data, kHeaderBytes);
        const std::optional<Header> header = ParseHeader(bytes);
        if (!header)
            break;
        Require(header->length <= kMostBody);
        data += kHeaderBytes;
        size -= kHeaderBytes;
        if (header->length > size)
            break;
        ReadBody(header->kind, data, header->length);
        data += header->length;
        size -= header->length;
    }
    return 0;
}
