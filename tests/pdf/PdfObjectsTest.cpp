/*
 * Checks the PDF object classes from the bottom up: first the text each kind of object writes,
 * then numbers and padding, then streams, and last a whole file put together by hand. An object
 * gets its number when it is registered in a list, and writing the body, then the table, goes
 * through that list. The list holds plain pointers to objects the tests own, so those must outlive
 * the writing. Two special streams test the failures: one refuses bytes, the other reports very
 * large positions.
 */
#include "pdf/PdfObjects.h"

#include <memory>

#include <gtest/gtest.h>

#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

std::string Text(TIVPDFObject& object)
{
    TMemoryStream stream;
    object.WriteToStream(stream);
    return Bytes(stream);
}

// The array comes back as a bare pointer, so the caller has to put it under an owner.
TIVPDFArrayObject* NamesArray(std::initializer_list<const char*> names)
{
    auto* array = new TIVPDFArrayObject;
    for (const char* name : names)
        array->Append(new TIVPDFNameObject(name));
    return array;
}

} // namespace

TEST(PdfObjects, EachObjectWritesItsText)
{
    struct Case {
        std::unique_ptr<TIVPDFObject> object;
        std::string expected;
    };
    auto nested = std::make_unique<TIVPDFDictionaryObject>();
    auto* inner = new TIVPDFDictionaryObject;
    inner->Append("K", new TIVPDFNumericObject(-1));
    // inner has no owner of its own in this test; it is handed over to nested here and must not be
    // deleted separately.
    nested->Append("DecodeParms", inner);
    nested->Append("Width", new TIVPDFNumericObject(10));
    auto twice = std::make_unique<TIVPDFDictionaryObject>();
    twice->Append("A", new TIVPDFBooleanObject(true));
    // A repeated key does not replace the earlier entry: both are written, in the order they were
    // added.
    twice->Append("A", new TIVPDFBooleanObject(false));

    // In names, bytes outside ! to ~ become # and two hex digits, so "lm 1" is written as lm#20
    // followed by 1. In strings, zero and 0xE9 go out as they are, which is why those texts carry
    // explicit lengths. Array items each end with a blank and dictionary entries with a line
    // break, while the empty forms have neither.
    Case cases[] = {
        {std::make_unique<TIVPDFRefObject>(5, 0), "5 0 R"},
        {std::make_unique<TIVPDFBooleanObject>(true), "true"},
        {std::make_unique<TIVPDFBooleanObject>(false), "false"},
        {std::make_unique<TIVPDFNumericObject>(595), "595"},
        {std::make_unique<TIVPDFNumericObject>(-1), "-1"},
        {std::make_unique<TIVPDFNumericObject>(0.5), "0.5"},
        {std::make_unique<TIVPDFStringObject>("a(b)\\"), "(a\\(b\\)\\\\)"},
        {std::make_unique<TIVPDFStringObject>(std::string("\b\t\n\f\r\x00\xE9", 7)),
         std::string("(\\b\\t\\n\\f\\r\x00\xE9)", 14)},
        {std::make_unique<TIVPDFNameObject>("lm 1"), "/lm#201"},
        {std::make_unique<TIVPDFNameObject>("ImageB2"), "/ImageB2"},
        {std::make_unique<TIVPDFNameObject>("\x7F\xFF!~"), "/#7F#FF!~"},
        {std::unique_ptr<TIVPDFObject>(NamesArray({"PDF", "ImageB"})), "[/PDF /ImageB ]"},
        {std::make_unique<TIVPDFArrayObject>(), "[]"},
        {std::make_unique<TIVPDFDictionaryObject>(), "<< >>"},
        {std::move(nested), "<< /DecodeParms << /K -1\n>>\n/Width 10\n>>"},
        {std::move(twice), "<< /A true\n/A false\n>>"},
    };
    for (Case& c : cases)
        EXPECT_EQ(Text(*c.object), c.expected);
}

TEST(PdfObjects, NumbersIgnoreTheUserLocale)
{
    TempDir dir;
    CommaLocale comma(dir);
    ASSERT_TRUE(comma.Active());
    // comma must stay alive during these calls. Whole numbers get no decimal part, and even
    // 2147483647 is written in full digits without an exponent.
    EXPECT_EQ(FormatPdfNumber(1234), "1234");
    EXPECT_EQ(FormatPdfNumber(2.5), "2.5");
    EXPECT_EQ(FormatPdfNumber(-1), "-1");
    EXPECT_EQ(FormatPdfNumber(0), "0");
    EXPECT_EQ(FormatPdfNumber(2147483647), "2147483647");
}

TEST(PdfObjects, PadLeftTo)
{
    EXPECT_EQ(PadLeftTo("15", 10, '0'), "0000000015");
    // Text longer than the width is returned uncut, so an eleven-digit offset would make a table
    // entry too long; the table writer has to refuse it first.
    EXPECT_EQ(PadLeftTo("12345678901", 10, '0'), "12345678901");
}

TEST(PdfObjects, StreamCarriesTheLengthOfItsDataWhenWritten)
{
    TPdfObjectList objects;
    const std::string data(25, 'x');
    TIVPDFStreamObject stream(data.data(), int64_t(data.size()));
    // The list gets the address of a local object and gives it number 1; it does not own it.
    RegisterPdfObject(objects, &stream);
    TMemoryStream out;
    WritePdfBody(out, objects);
    EXPECT_EQ(Bytes(out), "1 0 obj\n<< /Length 25\n>>\nstream\n" + data + "\nendstream\nendobj\n");

    // The data changes after registration, and Length must follow it from 25 to 3 at the next
    // writing. Length also stays in front of Filter, as its entry is already in the dictionary.
    stream.Data.assign(3, 'y');
    stream.Dictionary->Append("Filter", new TIVPDFNameObject("LZWDecode"));
    out.Clear();
    WritePdfBody(out, objects);
    EXPECT_EQ(Bytes(out), "1 0 obj\n<< /Length 3\n/Filter /LZWDecode\n>>\nstream\nyyy\nendstream\nendobj\n");
}

// Catalog, page tree and one page with its content stream, put together by hand.
class HandMadeDocument : public ::testing::Test {
protected:
    // The order fixes the numbers: catalog 1, content 2, page 3, page tree 4, information 5. The
    // content must be registered before the page, which takes its number. The page tree comes
    // after the page it lists, so the page's Parent can be filled in only then.
    void SetUp() override
    {
        catalog.reset(MakePdfCatalog(objects));
        content = std::make_unique<TIVPDFStreamObject>("q\nQ", 3);
        RegisterPdfObject(objects, content.get());
        auto* box = new TIVPDFArrayObject;
        for (double v : {0.0, 0.0, 595.0, 842.0})
            box->Append(new TIVPDFNumericObject(v));
        // Passing nullptr leaves out the Resources entry, as the expected page text below shows.
        page.reset(MakePdfPageNode(objects, pages, nullptr, box, content->ObjectNumber));
        root.reset(MakePdfPagesNode(objects, pages));
        info = std::make_unique<TIVPDFDictionaryObject>();
        info->Append("Title", new TIVPDFStringObject("Hand (made)"));
        RegisterPdfObject(objects, info.get());
    }

    // Holds pointers only; the unique_ptr members below own the objects.
    TPdfObjectList objects;
    std::vector<TIVPDFDictionaryObject*> pages;
    std::unique_ptr<TIVPDFDictionaryObject> catalog, page, root, info;
    std::unique_ptr<TIVPDFStreamObject> content;
};

TEST_F(HandMadeDocument, PassesQpdfAndItsTableFindsEveryObject)
{
    TMemoryStream out;
    WritePdfHeader(out);
    WritePdfBody(out, objects);
    // Needs the body already written to the same stream, because the table lists where its objects
    // begin.
    WritePdfXrefAndTrailer(out, objects, *info);
    const std::string file = Bytes(out);

    EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
    EXPECT_EQ(file.find('\r'), std::string::npos);
    const size_t startxref = file.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const size_t xref = std::stoul(file.substr(startxref + 10));
    ASSERT_EQ(file.compare(xref, 5, "xref\n"), 0);
    const size_t firstEntry = file.find("0000000000 65535 f \n", xref);
    ASSERT_NE(firstEntry, std::string::npos);
    // Entries are exactly 20 bytes, ten digits and ten more characters, so entry i starts 20 * i
    // after the free entry 0. The 6 in the last comparison is the length of " 0 obj".
    for (size_t i = 1; i <= objects.size(); ++i) {
        const std::string entry = file.substr(firstEntry + 20 * i, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
        const size_t offset = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(file.compare(offset, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0);
    }
    EXPECT_EQ(file.substr(firstEntry + 20, 10), "0000000015");
    EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
    EXPECT_NE(file.find("trailer\n<< /Size 6\n/Root 1 0 R\n/Info 5 0 R\n>>\n"), std::string::npos);
    EXPECT_NE(file.find("<< /Type /Page\n/MediaBox [0 0 595 842 ]\n/Contents 2 0 R\n/Parent 4 0 R\n>>"),
              std::string::npos);

    TempDir dir;
    WriteFile(dir.File("hand.pdf"), file);
    const CommandResult check = RunCommand("qpdf --check '" + dir.File("hand.pdf") + "'");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
}

TEST_F(HandMadeDocument, RefusedBytesRaise)
{
    RefusingStream out(100);
    // Stands outside the expectation, so the error has to come from the body and not from the 15
    // header bytes.
    WritePdfHeader(out);
    EXPECT_THROW(WritePdfBody(out, objects), EWriteError);
}

// A sink whose positions start near the ten-digit limit of the table.
class FarOffsetStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    // Reports all bytes as written and only moves the position on; nothing is stored.
    int64_t Write(const void*, int64_t count) override { return position_ += count, count; }
    // Ignores where it is asked to go and returns the current position, which is enough for a
    // writer that only asks where it is.
    int64_t Seek(int64_t, TSeekOrigin) override { return position_; }
    void SetSize(int64_t) override {}
    // After the 15 header bytes the position is 10000000005, so even the first object's offset
    // needs eleven digits.
    int64_t position_ = 9999999990;
};

TEST_F(HandMadeDocument, OffsetsBeyondTenDigitsRaise)
{
    FarOffsetStream out;
    WritePdfHeader(out);
    // Must pass without an error: large offsets are refused only when the table is written.
    WritePdfBody(out, objects);
    EXPECT_THROW(WritePdfXrefAndTrailer(out, objects, *info), EPDFError);
}
