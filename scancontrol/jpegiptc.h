#pragma once
// The IPTC side of a JPEG picture: the image-resource blocks of an APP13
// segment ("Photoshop 3.0" layout), their record-2 datasets, and the typed
// information the picture keeps and rebuilds a segment from.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/DateTime.h"
#include "platform/vcl/Streams.h"

// All texts here are byte strings: any byte value, zero included.
struct TSegmentData {
    uint8_t DataSet = 0;
    std::string Value;
};

// An owning list of objects in insertion order.
template <typename T>
class TOwningList {
public:
    T& Add() { return *items_.emplace_back(std::make_unique<T>()); }
    int Count() const { return int(items_.size()); }
    T& Items(int index) { return *items_.at(size_t(index)); }
    const T& Items(int index) const { return *items_.at(size_t(index)); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

using TSegmentList = TOwningList<TSegmentData>;

class TBIMSegment {
public:
    TSegmentList Segments;
    std::string Data;
    std::string Name;
    uint8_t IdHigh = 0;
    uint8_t IdLow = 0;

    TSegmentData& AddSegment() { return Segments.Add(); }
    int SegmentCount() const { return Segments.Count(); }
    TSegmentData& Segment(int index) { return Segments.Items(index); }
    const TSegmentData& Segment(int index) const { return Segments.Items(index); }
    const std::string& GetData() const { return Data; }
    void SetData(const std::string& data) { Data = data; }

    uint16_t Id() const { return uint16_t(IdHigh << 8 | IdLow); }
    // Bytes of the block's data as written, without the fill byte.
    uint32_t DataSize() const;
    // Reads the size and data at the stream's position; raises EReadError
    // when the declared size runs past the end.
    void LoadFromStream(TStream& stream);
};

using TBIMList = TOwningList<TBIMSegment>;

class EIptcSegmentTooLarge : public Exception {
public:
    EIptcSegmentTooLarge() : Exception("IPTC data too large for one segment") {}
};

class TApp14Segment {
public:
    std::string Header;
    TBIMList Blocks;

    TBIMSegment& AddBlock() { return Blocks.Add(); }
    int BlockCount() const { return Blocks.Count(); }
    TBIMSegment& Block(int index) { return Blocks.Items(index); }
    const TBIMSegment& Block(int index) const { return Blocks.Items(index); }

    // Parses the payload that follows the segment's length field.
    void LoadFromStream(TStream& stream);
    // Writes the whole segment, marker and length included, into an empty
    // stream and leaves it at position 0. A segment whose length does not
    // fit 16 bits raises EIptcSegmentTooLarge instead of wrapping.
    void SaveToStream(TStream& stream) const;
};

// Dates and times are in the class library's form; 0 means not set.
class TFileInfo {
public:
    bool HasIptc = false;
    std::string Caption, WriterEditor, Headline, SpecialInstructions, ObjectName;
    TDateTime DateCreated = 0;
    std::string City, ProvinceState, CountryName, Category;
    uint8_t Urgency = 0;
    std::string Byline, BylineTitle, Credit, Source, OriginalTransmissionReference, CopyrightNotice;
    bool CopyrightFlag = false;
    std::string Url;
    std::vector<std::string> Keywords, SupplementalCategories;
    TDateTime TimeCreated = 0, ReleaseDate = 0, ReleaseTime = 0;
    std::string EditStatus, FixtureIdentifier, ReferenceService;
    TDateTime ReferenceDate = 0;
    std::string ReferenceNumber, OriginatingProgram, ProgramVersion, ObjectCycle, SubLocation,
        CountryCode, Text121;
    std::array<std::string, 20> Text200;  // datasets 200 to 219
    std::string Text230, Text231, Text232;

    void Assign(const TFileInfo& source) { *this = source; }
    void Clear() { *this = TFileInfo(); }
    bool operator==(const TFileInfo&) const = default;
    // Fields no dataset names stay as they were: callers clear first.
    void LoadFromSegment(const TApp14Segment& segment);
    // Takes over one APP13 payload (the bytes after the length field) as a
    // load does: HasIptc when it holds an IPTC, URL or copyright-flag block;
    // a damaged payload changes nothing.
    void LoadFromPayload(const std::string& payload);
    // The information a load takes from these payloads, in file order.
    static TFileInfo LoadedFrom(const std::vector<std::string>& payloads);
    // Replaces the given segment (which may be null) with a rebuilt one.
    void SaveToSegment(std::unique_ptr<TApp14Segment>& segment) const;
    // Writes a whole APP13 segment (marker and length included) over the
    // payloads the information was loaded from: the fields the caller
    // changed are rebuilt in place; everything else (other resource blocks,
    // record-1 datasets, datasets of no field, fields left as loaded) is
    // written as it came. Raises EIptcSegmentTooLarge like SaveToStream.
    void SaveOver(const std::vector<std::string>& payloads, TStream& stream) const;
};

// An IPTC time text (143000, 14:30:00, 143000+0100) as a time of day; 0 when
// it cannot be read.
TDateTime IptcTextToTime(const std::string& text);
