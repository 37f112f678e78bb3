#pragma once
// The PDF object model: a document is kept in memory as a tree of objects and
// written front to back in one pass (header, numbered objects, cross-reference
// table, trailer). Every line ends with a single LF.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Streams.h"
#include "platform/win/Exception.h"

// Raised for documents this writer cannot produce or operations used out of order.
class EPDFError : public Exception {
public:
    using Exception::Exception;
};

class TIVPDFObject {
public:
    virtual ~TIVPDFObject() = default;
    // Overrides record the stream position in FileOffset first, then write the object's text.
    virtual void WriteToStream(TStream& stream) = 0;

    int32_t ObjectNumber = 0; // 0 while direct; the 1-based list position once registered
    int64_t FileOffset = 0;   // where the object was last written
    bool NotOwned = false;    // containers holding it do not free it
};

class TIVPDFRefObject : public TIVPDFObject {
public:
    TIVPDFRefObject(int32_t number, int32_t generation) : Number(number), Generation(generation) {}
    void WriteToStream(TStream& stream) override;
    int32_t Number;
    int32_t Generation;
};

class TIVPDFBooleanObject : public TIVPDFObject {
public:
    explicit TIVPDFBooleanObject(bool value) : Value(value) {}
    void WriteToStream(TStream& stream) override;
    bool Value;
};

class TIVPDFNumericObject : public TIVPDFObject {
public:
    explicit TIVPDFNumericObject(double value) : Value(value) {}
    void WriteToStream(TStream& stream) override;
    double Value;
};

class TIVPDFStringObject : public TIVPDFObject {
public:
    explicit TIVPDFStringObject(std::string value) : Value(std::move(value)) {}
    void WriteToStream(TStream& stream) override;
    std::string Value;
};

class TIVPDFNameObject : public TIVPDFObject {
public:
    explicit TIVPDFNameObject(std::string value) : Value(std::move(value)) {}
    void WriteToStream(TStream& stream) override;
    std::string Value; // without the slash
};

// Containers own their children (unless NotOwned) and free them last to first.
class TIVPDFArrayObject : public TIVPDFObject {
public:
    TIVPDFArrayObject() = default;
    ~TIVPDFArrayObject() override;
    TIVPDFArrayObject(const TIVPDFArrayObject&) = delete;
    TIVPDFArrayObject& operator=(const TIVPDFArrayObject&) = delete;
    void WriteToStream(TStream& stream) override;

    void Append(TIVPDFObject* item) { Items.push_back(item); }
    std::vector<TIVPDFObject*> Items;
};

class TIVPDFDictionaryObject : public TIVPDFObject {
public:
    struct Entry {
        std::string Key;
        TIVPDFObject* Value;
    };

    TIVPDFDictionaryObject() = default;
    ~TIVPDFDictionaryObject() override;
    TIVPDFDictionaryObject(const TIVPDFDictionaryObject&) = delete;
    TIVPDFDictionaryObject& operator=(const TIVPDFDictionaryObject&) = delete;
    void WriteToStream(TStream& stream) override;

    // The dictionary keeps insertion order and never checks for a repeated key.
    void Append(std::string key, TIVPDFObject* value);
    void Insert(size_t position, std::string key, TIVPDFObject* value);
    // Position of the first entry with the key, or -1.
    int IndexOf(const std::string& key) const;
    TIVPDFObject* ValueAt(size_t position) const { return Entries[position].Value; }
    // Frees the old value (when owned) and puts the new one in its place.
    void ReplaceAt(size_t position, TIVPDFObject* value);

    std::vector<Entry> Entries;
};

class TIVPDFStreamObject : public TIVPDFObject {
public:
    // "Length" is always the first key of the dictionary.
    TIVPDFStreamObject();
    TIVPDFStreamObject(const void* bytes, int64_t length);
    explicit TIVPDFStreamObject(std::vector<uint8_t> data);
    ~TIVPDFStreamObject() override;
    TIVPDFStreamObject(const TIVPDFStreamObject&) = delete;
    TIVPDFStreamObject& operator=(const TIVPDFStreamObject&) = delete;
    // Writes the current length of Data, however often it is written.
    void WriteToStream(TStream& stream) override;

    int64_t DataLength() const { return int64_t(Data.size()); }
    std::vector<uint8_t> Data;
    TIVPDFDictionaryObject* Dictionary;
};

// Registered objects in number order; the list does not own them.
using TPdfObjectList = std::vector<TIVPDFObject*>;

// Raise EWriteError when the stream takes fewer bytes than given.
void WritePdfText(TStream& stream, const std::string& text);
void WritePdfLine(TStream& stream, const std::string& text);
void WritePdfBytes(TStream& stream, const void* bytes, int64_t count);

void WritePdfHeader(TStream& stream);
void RegisterPdfObject(TPdfObjectList& objects, TIVPDFObject* object);
void WritePdfBody(TStream& stream, TPdfObjectList& objects);
// Raises EPDFError when an offset no longer fits the table's ten digits.
void WritePdfXrefAndTrailer(TStream& stream, const TPdfObjectList& objects, const TIVPDFObject& info);

// The catalog is registered first on a new document, so it is object 1.
TIVPDFDictionaryObject* MakePdfCatalog(TPdfObjectList& objects);
// Registers the page-tree root, links every page to it and the catalog to it.
TIVPDFDictionaryObject* MakePdfPagesNode(TPdfObjectList& objects,
                                         const std::vector<TIVPDFDictionaryObject*>& pages);
// The page takes over mediaBox; resources may be null.
TIVPDFDictionaryObject* MakePdfPageNode(TPdfObjectList& objects, std::vector<TIVPDFDictionaryObject*>& pages,
                                        const TIVPDFDictionaryObject* resources, TIVPDFArrayObject* mediaBox,
                                        int32_t contentsNumber);

// General format, at most 15 significant digits, always a full stop.
std::string FormatPdfNumber(double value);
std::string PadLeftTo(const std::string& text, size_t length, char fill);
