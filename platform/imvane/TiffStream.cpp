/*
 * Connects libtiff to a stream by passing a TIVTiffStream as the client handle of each callback
 * and as the user data of the error handler. Callbacks turn exceptions into libtiff's failure
 * values and keep the first message in that struct, where IVTiffError finds it afterwards. The
 * struct must therefore stay at the same address until the TIFF handle is closed.
 */
#include "platform/imvane/TiffStream.h"

#include <cstdarg>
#include <cstdio>

#include "platform/imvane/IVBitmap.h"

namespace {

TIVTiffStream& SourceOf(thandle_t handle)
{
    return *static_cast<TIVTiffStream*>(handle);
}

// Runs a callback body and returns `failed` if it throws a std::exception. An exception of another
// type would end the program, because the function is noexcept.
template <class Result, class Call>
Result Guarded(thandle_t handle, Result failed, Call call) noexcept
{
    try {
        return call(SourceOf(handle));
    } catch (const std::exception& e) {
        if (SourceOf(handle).error.empty())
            SourceOf(handle).error = e.what();
        return failed;
    }
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return Guarded(handle, tmsize_t(-1),
                   [&](TIVTiffStream& source) { return tmsize_t(source.stream.Read(buffer, size)); });
}

// A short count (a full disk) makes libtiff fail the write.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return Guarded(handle, tmsize_t(-1),
                   [&](TIVTiffStream& source) { return tmsize_t(source.stream.Write(buffer, size)); });
}

// Translates between libtiff's offsets and the stream's. With start at 100, seeking to offset 8
// moves the stream to 108 and returns 8.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    return Guarded(handle, toff_t(-1), [&](TIVTiffStream& source) {
        TStream& stream = source.stream;
        switch (whence) {
        case SEEK_SET: return toff_t(stream.Seek(source.start + int64_t(offset), TSeekOrigin::soBeginning) - source.start);
        case SEEK_CUR: return toff_t(stream.Seek(int64_t(offset), TSeekOrigin::soCurrent) - source.start);
        default: return toff_t(stream.Seek(int64_t(offset), TSeekOrigin::soEnd) - source.start);
        }
    });
}

// The stream belongs to the caller and stays open after libtiff closes its handle.
int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return Guarded(handle, toff_t(0),
                   [](TIVTiffStream& source) { return toff_t(source.stream.Size() - source.start); });
}

// Keeps the first message, as later ones tend to be consequences of it. Returning 1 stops libtiff
// from also calling its global handler.
int ErrorHandler(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    auto* source = static_cast<TIVTiffStream*>(userData);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (source->error.empty())
        source->error = std::string(module ? module : "TIFF") + ": " + text;
    return 1;
}

// Drops warnings, and by returning 1 keeps them from the global handler as well.
int WarningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

std::string IVTiffError(const TIVTiffStream& source, const std::string& what)
{
    return source.error.empty() ? what : source.error;
}

TIVTiffPtr IVOpenTiff(TIVTiffStream& source, const char* mode, const std::string& failure)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, &source);
    TIFF* tiff = TIFFClientOpenExt("stream", mode, &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                   nullptr, nullptr, options);
    // libtiff copies what it needs while opening, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    if (!tiff)
        throw EIVImageError(failure + ": " + IVTiffError(source, "cannot open"));
    return TIVTiffPtr(tiff);
}
