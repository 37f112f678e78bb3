#pragma once
// The image pack's streams are the class library's: TStream, TMemoryStream,
// and TIVWideFileStream, a file stream on a Unicode (UTF-8) file name.
#include <cstdint>
#include <string>

#include "platform/vcl/Streams.h"

class TIVWideFileStream : public TFileStream {
public:
    // fmCreate creates the file or empties an existing one, open for reading
    // and writing; a failure raises EFCreateError ("Cannot create file "<full
    // name>". <system text>"), other modes EFOpenError. Write returns the
    // count actually written, so a full disk shows as a short count.
    TIVWideFileStream(const std::string& fileName, uint16_t mode) : TFileStream(fileName, mode) {}
};
