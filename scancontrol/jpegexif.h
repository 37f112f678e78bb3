#pragma once
// The Exif side of a JPEG picture: a list of "Name=value" texts read from an
// APP1 payload and written back as a new one, by a fixed tag table.
#include <cstdint>
#include <string>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/StringList.h"
#include "scancontrol/bestream.h"

enum TExifValueKind : uint8_t {
    ekByte = 0,
    ekText = 1,
    ekShort = 2,
    ekLong = 3,
    ekRational = 4,
    ekUndefined = 5,
    ekSRational = 6,
};

enum TExifDirectory : uint8_t { edMain = 0, edExif = 1, edGps = 2 };

struct TExifTagInfo {
    const char* Name;
    uint16_t Tag;
    TExifValueKind Kind;
    TExifDirectory Directory;
};

class EExifError : public EInvalidGraphic {
public:
    EExifError() : EInvalidGraphic("Error in Exif data") {}
};

class TExif {
public:
    // One "Name=value" line per value; name lookups ignore case.
    TStringList Tags;

    void Assign(const TExif& source) { Tags.Assign(source.Tags); }
    static const TExifTagInfo* FindTagByName(const std::string& name);
    static std::string TagNameOf(uint16_t tag);

    // Reads an APP1 payload (the bytes after the segment's length field),
    // positioned at 0. Tags is refilled only when the payload is Exif.
    void LoadFromStream(TBEMemoryStream& stream, bool& isExif);
    // Writes a new payload (without marker and length) into an empty
    // stream; nothing when no line names a known tag. Conversion errors
    // and EExifError pass out.
    void SaveToStream(TStream& stream) const;
    // The same over the payload the values were loaded from, in its byte
    // order: entries whose value the caller left as loaded, tags outside the
    // table or not taken by the reader, the interoperability directory and
    // the thumbnail with its image are written as they came. Entries that
    // point into the block (the maker note) cannot be moved and are left out.
    void SaveToStream(TStream& stream, TBEMemoryStream& loadedFrom) const;
};

// "300/1" or "72" as a number; raises EConvertError for a text that is no
// number or a zero denominator.
double RationalToFloat(const std::string& text);
