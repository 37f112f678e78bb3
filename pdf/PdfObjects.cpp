/*
 * Serialises PDF objects and the file structure around them. Containers write themselves by
 * calling WriteToStream on their children, and free those children unless NotOwned is set.
 * RegisterPdfObject numbers the indirect objects, WritePdfBody writes them in that order and notes
 * their offsets, and WritePdfXrefAndTrailer turns the offsets into the table. Header, body and
 * trailer therefore go to one stream in this order, with registration finished before the body
 * starts.
 */
#include "pdf/PdfObjects.h"

#include <charconv>

namespace {

// Each offset has a field of exactly this many digits in the cross-reference table.
constexpr int64_t kMaxXrefOffset = 9999999999; // ten decimal digits

std::string Decimal(int64_t value)
{
    return std::to_string(value);
}

void FreeOwned(TIVPDFObject* object)
{
    if (object && !object->NotOwned)
        delete object;
}

} // namespace

void WritePdfBytes(TStream& stream, const void* bytes, int64_t count)
{
    // A short write raises, so later offsets never rest on bytes that were not stored. A count of
    // zero does not reach the stream.
    if (count > 0 && stream.Write(bytes, count) != count)
        throw EWriteError();
}

void WritePdfText(TStream& stream, const std::string& text)
{
    WritePdfBytes(stream, text.data(), int64_t(text.size()));
}

void WritePdfLine(TStream& stream, const std::string& text)
{
    WritePdfText(stream, text + '\n');
}

void TIVPDFRefObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    WritePdfText(stream, Decimal(Number) + ' ' + Decimal(Generation) + " R");
}

void TIVPDFBooleanObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    WritePdfText(stream, Value ? "true" : "false");
}

void TIVPDFNumericObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    WritePdfText(stream, FormatPdfNumber(Value));
}

// Parentheses and the backslash would upset the string's delimiters, and a raw carriage return
// would be read back as a line feed. Other bytes pass unchanged, which UTF-16 text needs; its
// bytes are escaped singly too, so 01 28 is written as 01, a backslash and 28.
void TIVPDFStringObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    std::string text = "(";
    for (const char c : Value) {
        switch (c) {
        case '\b': text += "\\b"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\f': text += "\\f"; break;
        case '\r': text += "\\r"; break;
        case '(': text += "\\("; break;
        case ')': text += "\\)"; break;
        case '\\': text += "\\\\"; break;
        default: text += c;
        }
    }
    WritePdfText(stream, text + ')');
}

void TIVPDFNameObject::WriteToStream(TStream& stream)
{
    static const char kHex[] = "0123456789ABCDEF";
    FileOffset = stream.Position();
    std::string text = "/";
    for (const char c : Value) {
        // The unsigned value keeps bytes from 128 up out of negative range, for the comparison and
        // for indexing kHex.
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside the printable range become # and two hex digits; a space is written as
        // #20.
        if (byte < 0x21 || byte > 0x7E) {
            text += '#';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else
            text += c;
    }
    WritePdfText(stream, text);
}

TIVPDFArrayObject::~TIVPDFArrayObject()
{
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        FreeOwned(*it);
}

void TIVPDFArrayObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    WritePdfText(stream, "[");
    for (TIVPDFObject* item : Items) {
        item->WriteToStream(stream);
        // The separator also follows the last item, giving for instance [0 0 595 842 ], which PDF
        // allows.
        WritePdfText(stream, " ");
    }
    WritePdfText(stream, "]");
}

TIVPDFDictionaryObject::~TIVPDFDictionaryObject()
{
    for (auto it = Entries.rbegin(); it != Entries.rend(); ++it)
        FreeOwned(it->Value);
}

void TIVPDFDictionaryObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    WritePdfText(stream, "<< ");
    for (const Entry& entry : Entries) {
        // Keys are written without escaping, so they must already be plain PDF names.
        WritePdfText(stream, '/' + entry.Key + ' ');
        entry.Value->WriteToStream(stream);
        WritePdfText(stream, "\n");
    }
    WritePdfText(stream, ">>");
}

// The dictionary frees the value later unless it is marked NotOwned, so one value must not be put
// into two containers. Duplicate keys are not checked, and IndexOf finds the first.
void TIVPDFDictionaryObject::Append(std::string key, TIVPDFObject* value)
{
    Entries.push_back({std::move(key), value});
}

void TIVPDFDictionaryObject::Insert(size_t position, std::string key, TIVPDFObject* value)
{
    Entries.insert(Entries.begin() + std::ptrdiff_t(position), {std::move(key), value});
}

int TIVPDFDictionaryObject::IndexOf(const std::string& key) const
{
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Key == key)
            return int(i);
    return -1;
}

// Frees the old value at once, so pointers to it become invalid and the new value must be a
// different object. The position must exist.
void TIVPDFDictionaryObject::ReplaceAt(size_t position, TIVPDFObject* value)
{
    FreeOwned(Entries[position].Value);
    Entries[position].Value = value;
}

TIVPDFStreamObject::TIVPDFStreamObject() : Dictionary(new TIVPDFDictionaryObject)
{
    // Holds the place of Length, which becomes the first entry; the real value is set on writing.
    Dictionary->Append("Length", new TIVPDFNumericObject(0));
}

// Delegating first means that the destructor still frees Dictionary if copying the bytes raises.
TIVPDFStreamObject::TIVPDFStreamObject(const void* bytes, int64_t length) : TIVPDFStreamObject()
{
    const auto* first = static_cast<const uint8_t*>(bytes);
    Data.assign(first, first + length);
}

TIVPDFStreamObject::TIVPDFStreamObject(std::vector<uint8_t> data) : TIVPDFStreamObject()
{
    Data = std::move(data);
}

TIVPDFStreamObject::~TIVPDFStreamObject()
{
    delete Dictionary;
}

void TIVPDFStreamObject::WriteToStream(TStream& stream)
{
    FileOffset = stream.Position();
    const int length = Dictionary->IndexOf("Length");
    // Set at this late point so that it matches the data as written. The line breaks after the
    // stream keyword and before endstream are not counted.
    if (length >= 0)
        Dictionary->ReplaceAt(size_t(length), new TIVPDFNumericObject(double(DataLength())));
    Dictionary->WriteToStream(stream);
    WritePdfText(stream, "\nstream\n");
    WritePdfBytes(stream, Data.data(), DataLength());
    WritePdfText(stream, "\nendstream");
}

void WritePdfHeader(TStream& stream)
{
    WritePdfLine(stream, "%PDF-1.4");
    // Four bytes above 127 in a comment mark the file as binary, so that transfer programs do not
    // convert its line ends.
    WritePdfLine(stream, "%\xC8\xD2\xF0\xFE");
}

// The number is the 1-based place in the list, and the cross-reference table has its rows in list
// order. Objects must therefore not be removed or reordered after this.
void RegisterPdfObject(TPdfObjectList& objects, TIVPDFObject* object)
{
    objects.push_back(object);
    object->ObjectNumber = int32_t(objects.size());
}

void WritePdfBody(TStream& stream, TPdfObjectList& objects)
{
    for (TIVPDFObject* object : objects) {
        const int64_t position = stream.Position();
        WritePdfLine(stream, Decimal(object->ObjectNumber) + " 0 obj");
        object->WriteToStream(stream);
        WritePdfText(stream, "\nendobj\n");
        // Set after WriteToStream, which stores the offset of the object's value. The
        // cross-reference table needs the start of the "obj" line instead.
        object->FileOffset = position;
    }
}

void WritePdfXrefAndTrailer(TStream& stream, const TPdfObjectList& objects, const TIVPDFObject& info)
{
    const int64_t xref = stream.Position();
    // One more than the object count, for the free entry 0: a one-page document has 7 objects and
    // size 8.
    const std::string size = Decimal(int64_t(objects.size()) + 1);
    std::string table = "xref\n0 " + size + "\n0000000000 65535 f \n";
    for (const TIVPDFObject* object : objects) {
        // Checked before padding, as a longer number would break the fixed row length. The table
        // is built in full first, so an error leaves none of it in the stream.
        if (object->FileOffset < 0 || object->FileOffset > kMaxXrefOffset)
            throw EPDFError("PDF file too large: object offset " + Decimal(object->FileOffset) +
                            " does not fit the cross-reference table");
        // Each row must be exactly 20 bytes: 10 digits, the 8 characters up to n, a space and a
        // line feed. Offset 1234 becomes 0000001234.
        table += PadLeftTo(Decimal(object->FileOffset), 10, '0') + " 00000 n \n";
    }
    table += "trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " + Decimal(info.ObjectNumber) +
             " 0 R\n>>\nstartxref\n" + Decimal(xref) + "\n%%EOF\n";
    WritePdfText(stream, table);
}

TIVPDFDictionaryObject* MakePdfCatalog(TPdfObjectList& objects)
{
    auto* catalog = new TIVPDFDictionaryObject;
    catalog->Append("Type", new TIVPDFNameObject("Catalog"));
    RegisterPdfObject(objects, catalog);
    return catalog;
}

// Links the tree in both directions: the root lists the pages as Kids, and each page gets its
// Parent. Call it once, after the last page, as a second call would append these entries again.
TIVPDFDictionaryObject* MakePdfPagesNode(TPdfObjectList& objects,
                                         const std::vector<TIVPDFDictionaryObject*>& pages)
{
    auto* root = new TIVPDFDictionaryObject;
    // Registered before the loop because the Parent references need the root's number.
    RegisterPdfObject(objects, root);
    root->Append("Type", new TIVPDFNameObject("Pages"));
    auto* kids = new TIVPDFArrayObject;
    for (TIVPDFDictionaryObject* page : pages) {
        kids->Append(new TIVPDFRefObject(page->ObjectNumber, 0));
        page->Append("Parent", new TIVPDFRefObject(root->ObjectNumber, 0));
    }
    root->Append("Kids", kids);
    root->Append("Count", new TIVPDFNumericObject(double(pages.size())));
    static_cast<TIVPDFDictionaryObject*>(objects.front())
        ->Append("Pages", new TIVPDFRefObject(root->ObjectNumber, 0));
    return root;
}

// The page takes over mediaBox, so each call needs a new array. Resources and contents are
// referred to by number and must be registered beforehand. Parent is still missing until
// MakePdfPagesNode runs.
TIVPDFDictionaryObject* MakePdfPageNode(TPdfObjectList& objects, std::vector<TIVPDFDictionaryObject*>& pages,
                                        const TIVPDFDictionaryObject* resources, TIVPDFArrayObject* mediaBox,
                                        int32_t contentsNumber)
{
    auto* page = new TIVPDFDictionaryObject;
    page->Append("Type", new TIVPDFNameObject("Page"));
    if (resources)
        page->Append("Resources", new TIVPDFRefObject(resources->ObjectNumber, 0));
    page->Append("MediaBox", mediaBox);
    page->Append("Contents", new TIVPDFRefObject(contentsNumber, 0));
    RegisterPdfObject(objects, page);
    pages.push_back(page);
    return page;
}

// Whole numbers of up to 15 digits come out without point or exponent, 595 as 595. Values of 1e15
// and above or nonzero ones below 0.0001 would take an exponent, which PDF numbers do not have, so
// callers must stay within that range.
std::string FormatPdfNumber(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    // to_chars ignores the user's locale: the decimal separator is always a full stop.
    return std::string(buffer, result.ptr);
}

// Text that is already long enough is returned whole, never cut.
std::string PadLeftTo(const std::string& text, size_t length, char fill)
{
    return text.size() >= length ? text : std::string(length - text.size(), fill) + text;
}
