/*
 * Gathers small writes in a buffer that never outgrows kBufferSize and passes larger ones straight
 * on. The position count_ includes bytes still waiting, so the owner must call Flush after the
 * last Write.
 */
#include "pdf/PdfSink.h"

#include "pdf/PdfObjects.h"

TPdfCountingSink::TPdfCountingSink(TStream& next) : next_(next), count_(next.Position())
{
    buffer_.reserve(size_t(kBufferSize));
}

void TPdfCountingSink::Pass(const uint8_t* bytes, int64_t count)
{
    if (count > 0 && next_.Write(bytes, count) != count)
        throw EWriteError();
}

int64_t TPdfCountingSink::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Flushing first keeps the byte order: with 65000 bytes waiting, 1000 more would exceed 65536,
    // so the old ones leave before the new ones are stored.
    if (int64_t(buffer_.size()) + count > kBufferSize)
        Flush();
    if (count >= kBufferSize)
        Pass(bytes, count); // page data goes on in one piece
    else
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    count_ += count;
    return count;
}

int64_t TPdfCountingSink::Seek(int64_t offset, TSeekOrigin origin)
{
    const bool stays = origin == TSeekOrigin::soBeginning ? offset == count_ : offset == 0;
    if (!stays)
        throw EPDFError("The PDF output is written front to back and cannot seek");
    return count_;
}

void TPdfCountingSink::SetSize(int64_t)
{
    throw EPDFError("The PDF output is written front to back and cannot change its size");
}

void TPdfCountingSink::Flush()
{
    try {
        Pass(buffer_.data(), int64_t(buffer_.size()));
    } catch (...) {
        // Emptied on failure too, so a later Flush cannot send the same bytes twice.
        buffer_.clear();
        throw;
    }
    buffer_.clear();
}
