/*
 * Checks the COM base layer without any server: GUID text, BSTR strings, VARIANT conversion and
 * copying, and the error object kept for the thread. Text goes in and out as UTF-8 through
 * BstrFromUtf8 and Utf8FromBstr, and the tests free the strings they receive. The conversion table
 * gets its source values from Make and compares results as doubles. The thread's error slot is the
 * one piece of state that outlives a call, and the last test empties it again.
 */
#include <gtest/gtest.h>

#include "platform/com/Automation.h"

// Output is in capitals, while input is accepted in lower case too.
TEST(Guid, FormatsAndParsesTheBracedForm) {
    const GUID guid{0xC46A890A, 0x8107, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
    EXPECT_EQ(GuidToString(guid), "{C46A890A-8107-11D8-8671-00C1261173F0}");
    GUID parsed;
    ASSERT_TRUE(GuidFromString("{c46a890a-8107-11d8-8671-00c1261173f0}", parsed));
    EXPECT_EQ(parsed, guid);
}

TEST(Guid, RejectsMalformedTextAndLeavesTheTargetAlone) {
    const GUID before{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // In order: empty, no braces, a digit short, an underscore for a dash, a letter outside
    // hexadecimal, and a digit too many.
    for (const char* text : {"", "C46A890A-8107-11D8-8671-00C1261173F0", "{C46A890A-8107-11D8-8671-00C1261173F}",
                             "{C46A890A-8107-11D8-8671_00C1261173F0}", "{C46A890G-8107-11D8-8671-00C1261173F0}",
                             "{C46A890A-8107-11D8-8671-00C1261173F00}"}) {
        GUID guid = before;
        EXPECT_FALSE(GuidFromString(text, guid)) << text;
        EXPECT_EQ(guid, before) << text;
    }
}

TEST(Bstr, KeepsLengthPrefixAndEmbeddedZeros) {
    const char16_t text[] = u"a\0b";
    // The length is passed explicitly, so the zero in the middle counts as text: 3 units, 6 bytes.
    // s[3] is the terminator, which lies outside the counted length.
    BSTR s = SysAllocStringLen(text, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[1], u'\0');
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);
    // A null BSTR counts as an empty string.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, ConvertsUtf8BothWaysIncludingSurrogatePairs) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x93\x84 \xE2\x82\xAC";  // "Grüß 📄 €"
    BSTR s = BstrFromUtf8(text);
    EXPECT_EQ(SysStringLen(s), 9u);  // the page symbol takes two UTF-16 units
    EXPECT_EQ(Utf8FromBstr(s), text);
    SysFreeString(s);
    // Half of a surrogate pair has no UTF-8 form, so the replacement character U+FFFD takes its
    // place; a cut UTF-8 sequence is treated the same way in the other direction.
    EXPECT_EQ(Utf8FromUtf16(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
    EXPECT_EQ(Utf16FromUtf8("\xC3"), u"\xFFFD");                             // cut sequence
}

namespace {

// Stores the number in the member that belongs to the type. Types without a case of their own use
// the double member, so a new type in the table needs a case here.
VARIANT Make(VARTYPE vt, double number) {
    VARIANT v;
    v.vt = vt;
    switch (vt) {
    case VT_I2: v.iVal = static_cast<std::int16_t>(number); break;
    case VT_I4: v.lVal = static_cast<LONG>(number); break;
    case VT_BOOL: v.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: v.dblVal = number;
    }
    return v;
}

}  // namespace

TEST(Variant, ChangesBetweenNumbersAndBooleans) {
    struct Case {
        VARTYPE from;
        double value;
        VARTYPE to;
        HRESULT hr;
        double expected;
    } cases[] = {
        {VT_R8, 2.5, VT_I4, S_OK, 2},          // ties to even
        {VT_R8, 3.5, VT_I4, S_OK, 4},
        {VT_R8, -1.5, VT_I2, S_OK, -2},
        {VT_R8, 40000, VT_I2, DISP_E_OVERFLOW, 0},
        {VT_R8, 3e10, VT_I4, DISP_E_OVERFLOW, 0},
        {VT_I4, 2, VT_BOOL, S_OK, -1},         // any non-zero is True
        {VT_BOOL, 1, VT_I4, S_OK, -1},
        {VT_I2, 7, VT_R8, S_OK, 7},
    };
    for (const Case& c : cases) {
        VARIANT from = Make(c.from, c.value), to;
        EXPECT_EQ(VariantChangeType(&to, &from, 0, c.to), c.hr) << c.value;
        // A failed change must leave the target empty, not half converted.
        if (c.hr != S_OK) {
            EXPECT_EQ(to.vt, VT_EMPTY);
            continue;
        }
        ASSERT_EQ(to.vt, c.to);
        // Converting the result once more to a double lets one expected column serve integers,
        // doubles and booleans; True shows up as -1.
        VARIANT asDouble;
        ASSERT_EQ(VariantChangeType(&asDouble, &to, 0, VT_R8), S_OK);
        EXPECT_EQ(asDouble.dblVal, c.expected) << c.value;
    }
}

TEST(Variant, ParsesTextInTheCLocaleAndReadsThroughReferences) {
    VARIANT text;
    text.vt = VT_BSTR;
    // Blanks around the number are accepted, but the comma further down is not a decimal separator
    // and gives a type mismatch.
    text.bstrVal = BstrFromUtf8(" 12.5 ");
    VARIANT number;
    ASSERT_EQ(VariantChangeType(&number, &text, 0, VT_R8), S_OK);
    EXPECT_EQ(number.dblVal, 12.5);
    SysFreeString(text.bstrVal);
    text.bstrVal = BstrFromUtf8("12,5");
    EXPECT_EQ(VariantChangeType(&number, &text, 0, VT_R8), DISP_E_TYPEMISMATCH);
    VariantClear(&text);

    LONG stored = 42;
    VARIANT ref;
    // The variant points at the caller's LONG and owns nothing, so there is nothing to clear in it
    // afterwards.
    ref.vt = VT_BYREF | VT_I4;
    ref.byref = &stored;
    VARIANT out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Utf8FromBstr(out.bstrVal), "42");
    VariantClear(&out);
}

TEST(Variant, CopyDuplicatesTextAndClearFreesIt) {
    VARIANT a;
    a.vt = VT_BSTR;
    a.bstrVal = BstrFromUtf8("page");
    VARIANT b;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // Different pointers show a real copy; otherwise clearing a would leave b with freed text.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    VariantClear(&a);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(Utf8FromBstr(b.bstrVal), "page");
    VariantClear(&b);
}

TEST(ErrorInfo, TravelsThroughTheThreadAndIsTakenOnce) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    const GUID iid{1, 2, 3, {4}};
    create->SetGUID(iid);
    create->SetSource(u"ScanlatchX.Twain");
    create->SetDescription(u"Cannot find Twain device");
    create->SetHelpContext(7);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    // The object stays alive through info, the reference just obtained.
    create->Release();
    SetErrorInfo(0, info);
    // The thread's slot must hold a reference of its own, because this gives up the test's last
    // one before the object is fetched again.
    info->Release();

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    BSTR text = nullptr;
    got->GetDescription(&text);
    EXPECT_EQ(Utf8FromBstr(text), "Cannot find Twain device");
    SysFreeString(text);
    got->GetSource(&text);
    EXPECT_EQ(Utf8FromBstr(text), "ScanlatchX.Twain");
    SysFreeString(text);
    GUID guid;
    got->GetGUID(&guid);
    EXPECT_EQ(guid, iid);
    got->Release();
    // The first fetch emptied the slot, so a second one reports S_FALSE and sets the pointer to
    // null.
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);
}
