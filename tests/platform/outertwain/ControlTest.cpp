// The control as the program reaches it: creation by class identifier,
// properties by DISPID, methods by vtable slot, and the source list.
#include "tests/platform/outertwain/OuterTwainFixture.h"

#include "platform/com/Runtime.h"

#include <cstdlib>

namespace {

// The control is looked up three times: before registration, while registered and after removal.
// The first and last must give REGDB_E_CLASSNOTREG, so the creation in between can only have come
// from the registration made here.
TEST(OuterTwainServer, RegistersAndIsCreatedByClassIdentifier) {
    VirtualScannerFolder folder;
    // This is set before the first lookup, and the command run by std::system inherits it, so the
    // registering process and this one work on the same registry folder.
    setenv("LEAFMINT_REGISTRY_DIR", (folder.Root() / "registry").c_str(), 1);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_OuterTwain, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);

    // A result of 0 means that the registration command ran and succeeded. ASSERT stops here
    // otherwise, as the lookups below would fail for that reason alone.
    ASSERT_EQ(std::system((std::string(REGSVR_PATH) + " " + OUTERTWAIN_SERVER_PATH + " >/dev/null").c_str()), 0);
    CLSID clsid;
    const std::u16string progId = Utf16FromUtf8(kOuterTwainProgId);
    ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OuterTwain);
    IOuterTwain* control = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOuterTwain,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::fileFormat), kOuterTwainBmpFormat);
    // A count of 0 shows that this was the sole reference and that creation left none behind.
    EXPECT_EQ(control->Release(), 0u);

    // Removal has to undo both entries: the ProgID no longer resolves, and the class identifier no
    // longer creates an object.
    ASSERT_EQ(std::system((std::string(REGSVR_PATH) + " -u " + OUTERTWAIN_SERVER_PATH + " >/dev/null").c_str()), 0);
    EXPECT_NE(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_OuterTwain, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
}

// The field written is read just for writable integer rows; read-only and text rows leave it 0. A
// row's value must be one the control accepts: fileFormat uses 2 and transferMode 0, because 0 and
// 1 respectively are refused.
struct PropertyCase {
    DISPID id;
    const char* name;
    VARTYPE type;
    bool writable;
    LONG written;  // for integers
};

// Every property the program uses, with the DISPID the program calls it by,
// its type and whether it takes a value.
const PropertyCase kProperties[] = {
    {11, "disableAfterAcquire", VT_I4, true, 0},
    {12, "showUI", VT_I4, true, 0},
    {13, "autoCleanBuffer", VT_I4, true, 0},
    {14, "vsSourceCount", VT_I4, false, 0},
    {15, "sourceIndex", VT_I4, false, 0},
    {16, "maxImages", VT_I4, true, 5},
    {18, "vsErrorCode", VT_I4, false, 0},
    {19, "vsErrorText", VT_BSTR, false, 0},
    {24, "xferCount", VT_I4, true, 2},
    {26, "feederEnabled", VT_I4, true, 1},
    {28, "autoFeed", VT_I4, true, 1},
    {34, "resolution", VT_I4, true, 300},
    {36, "unitOfMeasure", VT_I4, true, 1},
    {38, "pixelType", VT_I4, true, 1},
    {62, "vsSourceOpen", VT_I4, false, 0},
    {65, "duplexEnabled", VT_I4, true, 1},
    {98, "appProductName", VT_BSTR, true, 0},
    {105, "transferMode", VT_I4, true, 0},
    {114, "fileFormat", VT_I4, true, 2},
};

// Each row is checked in the same order: the type as read, the name resolved to its DISPID, then a
// write. A read-only row must refuse the write; a writable one must read back what was written.
TEST_F(OuterTwainTest, PropertiesByDispidReadBackWhatWasWritten) {
    folder.AddSource("scanner", "");
    for (const PropertyCase& property : kProperties) {
        SCOPED_TRACE(property.name);
        VARIANT value = GetProperty(control, property.id);
        EXPECT_EQ(value.vt, property.type);
        // The VARIANT returned belongs to the test. For the text rows it holds a BSTR that this
        // frees; for integers it just resets the type.
        VariantClear(&value);

        const std::u16string name = Utf16FromUtf8(property.name);
        LPCOLESTR names[] = {name.c_str()};
        DISPID id = 0;
        EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, property.id);

        if (!property.writable) {
            // An integer is written even to vsErrorText, which is text. The answer is still that
            // there is no such member to write, not a type mismatch.
            EXPECT_EQ(PutInteger(control, property.id, 1), DISP_E_MEMBERNOTFOUND);
        } else if (property.type == VT_BSTR) {
            ASSERT_EQ(PutText(control, property.id, "Leafmint"), S_OK);
            EXPECT_EQ(GetText(control, property.id), "Leafmint");
        } else {
            ASSERT_EQ(PutInteger(control, property.id, property.written), S_OK);
            EXPECT_EQ(GetInteger(control, property.id), property.written);
        }
    }
    // 17 lies between maxImages (16) and vsErrorCode (18) but is not in the table. An unknown
    // DISPID gets the same answer as a write to a read-only property.
    EXPECT_EQ(PutInteger(control, 17, 1), DISP_E_MEMBERNOTFOUND);
}

// Two kinds of refusal are kept apart: a value that cannot become a number is a type mismatch,
// while a proper number for a mode that is not served raises an exception with a description.
TEST_F(OuterTwainTest, PropertiesTakeConvertibleValuesAndRefuseUnservedModes) {
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = BstrFromUtf8("150");
    // The text "150" is converted to the number 150. "many" below has no numeric reading, so that
    // write fails.
    EXPECT_EQ(PutProperty(control, OuterTwainDispid::resolution, text), S_OK);
    VariantClear(&text);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::resolution), 150);
    text.vt = VT_BSTR;
    text.bstrVal = BstrFromUtf8("many");
    EXPECT_EQ(PutProperty(control, OuterTwainDispid::resolution, text), DISP_E_TYPEMISMATCH);
    VariantClear(&text);

    for (auto [id, value] : {std::pair{OuterTwainDispid::fileFormat, 0}, {OuterTwainDispid::transferMode, 1}}) {
        VARIANT number;
        number.vt = VT_I4;
        number.lVal = value;
        EXCEPINFO info;
        // DISP_E_EXCEPTION tells the caller to look in EXCEPINFO, where scode holds the real
        // reason and bstrDescription the text for the user.
        EXPECT_EQ(PutProperty(control, id, number, &info), DISP_E_EXCEPTION);
        EXPECT_EQ(info.scode, E_INVALIDARG);
        EXPECT_NE(Utf8FromBstr(info.bstrDescription).find("not supported"), std::string::npos);
        // The strings in a filled EXCEPINFO belong to the caller. SysFreeString accepts null, so a
        // string that was not set does no harm.
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrSource);
    }
    // Nothing valid was written to these two, so they must still hold the values of a fresh
    // control.
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::fileFormat), kOuterTwainBmpFormat);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::transferMode), kOuterTwainNativeTransfer);
}

// Calls the method in the given vtable slot, as a caller holding only the
// slot number does.
template <typename... Args> HRESULT CallSlot(IOuterTwain* control, int slot, Args... args) {
    using Method = HRESULT (*)(IOuterTwain*, Args...);
    // The object starts with the pointer to its vtable, so reading it as void*** and indexing
    // gives the method's address; the control is passed as the explicit first argument. Args come
    // from the values as written and form the function type, so each must have the method's exact
    // parameter type: LONG{1} rather than a plain 1 where LONG is wider than int, and 0.0f rather
    // than 0.0.
    return reinterpret_cast<Method>((*reinterpret_cast<void***>(control))[slot])(control, args...);
}

// Slots count from 0: IUnknown takes 0 to 2 and IDispatch 3 to 6, so 7 is the first of the
// control's own. Each call is judged by its effect, since a wrong slot might return S_OK as well.
TEST_F(OuterTwainTest, MethodsSitInTheirVtableSlots) {
    Watchdog watchdog(std::chrono::seconds(60));
    folder.AddSource("a", "name = Alpha\nfeeder = no\n");
    folder.AddSource("b", "name = Beta\nfeeder = no\n");
    ASSERT_EQ(CallSlot(control, 7), S_OK);  // vsBeginSession
    BSTR name = nullptr;
    // Source indexes start at 0, so 1 is Beta. The name comes back as a BSTR that the caller
    // frees.
    ASSERT_EQ(CallSlot(control, 10, LONG{1}, &name), S_OK);  // vsSourceName
    EXPECT_EQ(Utf8FromBstr(name), "Beta");
    SysFreeString(name);
    // The variable supplies the answer to the source choice, so the test needs nobody to pick one.
    setenv("LEAFMINT_TWAIN_CHOOSE", "Beta", 1);
    ASSERT_EQ(CallSlot(control, 9), S_OK);  // vsChooseSource
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), 1);

    ASSERT_EQ(CallSlot(control, 34), S_OK);  // vsOpenSource
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 1);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::showUI, 0), S_OK);
    ASSERT_EQ(PutInteger(control, OuterTwainDispid::resolution, 50), S_OK);
    ASSERT_EQ(CallSlot(control, 61, 0.0f, 0.0f, 1.5f, 0.5f), S_OK);  // vsSetLayout
    ASSERT_EQ(CallSlot(control, 11), S_OK);                          // vsStartAcquire
    EXPECT_EQ(sink.flags, std::vector<LONG>{kOuterTwainTransferDone});
    // The four floats must arrive in order and unchanged; the frame in the source's log shows
    // both.
    EXPECT_EQ(folder.LogWith("b", {"DAT_IMAGELAYOUT/MSG_SET", "frame=0,0,1.5,0.5"}).size(), 1u);
    BSTR file = BstrFromUtf8(Path("page.bmp"));
    EXPECT_EQ(CallSlot(control, 31, LONG{0}, file), S_OK);  // vsWriteImage
    SysFreeString(file);
    // 1.5 x 0.5 inches at 50 dpi is 75 x 25 pixels. A 24-bit row takes 75 * 3 = 225 bytes, padded
    // to a multiple of four, 228. With the 14-byte file header and the 40-byte info header the
    // file has 5754 bytes.
    EXPECT_EQ(std::filesystem::file_size(Path("page.bmp")), 14u + 40 + 228 * 25);
    ASSERT_EQ(CallSlot(control, 35), S_OK);  // vsCloseSource
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 0);

    // Each of these slots is next to a used one (8 lies between 7 and 9, 60 before 61), so a
    // method added or dropped in the interface that shifts its neighbours shows up here.
    for (int freeSlot : {8, 12, 30, 32, 33, 36, 60}) EXPECT_EQ(CallSlot(control, freeSlot), E_NOTIMPL) << freeSlot;
}

// The count is read with no session begun by the test, and an index outside the list gives an
// empty name instead of an error.
TEST_F(OuterTwainTest, ListsSourcesInTheManagersOrderAndKeepsTheChoice) {
    folder.AddSource("a", "name = Alpha\n");
    folder.AddSource("b", "name = Beta\n");
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceCount), 2);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), 0);
    EXPECT_EQ(SourceName(control, 0), "Alpha");
    EXPECT_EQ(SourceName(control, 1), "Beta");
    EXPECT_EQ(SourceName(control, 2), "");
    EXPECT_EQ(SourceName(control, -1), "");

    setenv("LEAFMINT_TWAIN_CHOOSE", "Beta", 1);
    ASSERT_EQ(control->vsChooseSource(), S_OK);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), 1);
    setenv("LEAFMINT_TWAIN_CHOOSE", "cancel", 1);
    // Cancelling counts as success and keeps the earlier choice, so Beta stays at index 1.
    ASSERT_EQ(control->vsChooseSource(), S_OK);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), 1);

    ASSERT_EQ(control->vsOpenSource(), S_OK);
    EXPECT_FALSE(folder.Log("b").empty()) << "the chosen source is the one opened";
    EXPECT_TRUE(folder.LogWith("a", {"MSG_OPENDS"}).empty());
    setenv("LEAFMINT_TWAIN_CHOOSE", "Alpha", 1);
    ASSERT_EQ(control->vsChooseSource(), S_OK);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), 0);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 0) << "a new choice closes the old source";
}

// Sources that join the manager's list in front (a late SANE listing): the
// source not chosen is the first one of the list now; a chosen one, also the
// first source of its time, keeps its place by name, and is the one opened.
TEST_F(OuterTwainTest, AChosenSourceStaysChosenWhenSourcesJoinInFront) {
    // Before any choice the index follows the head of the list: Mid is first until Front joins
    // ahead of it.
    folder.AddSource("m", "name = Mid\n");
    folder.AddSource("n", "name = Next\n");
    EXPECT_EQ(SourceName(control, GetInteger(control, OuterTwainDispid::sourceIndex)), "Mid");
    folder.AddSource("f", "name = Front\n");
    EXPECT_EQ(SourceName(control, GetInteger(control, OuterTwainDispid::sourceIndex)), "Front");

    // Front is at index 0 already, but choosing it ties the selection to its name. When Added then
    // joins in front, the index moves to 1 with it.
    setenv("LEAFMINT_TWAIN_CHOOSE", "Front", 1);
    ASSERT_EQ(control->vsChooseSource(), S_OK);
    folder.AddSource("a", "name = Added\n");
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), 1);
    EXPECT_EQ(SourceName(control, 1), "Front");
    ASSERT_EQ(control->vsOpenSource(), S_OK);
    EXPECT_EQ(folder.LogWith("f", {"MSG_OPENDS"}).size(), 1u);
    EXPECT_TRUE(folder.LogWith("a", {"MSG_OPENDS"}).empty());
    ASSERT_EQ(control->vsCloseSource(), S_OK);

    std::filesystem::remove(folder.Sources() / "f.ds");
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), -1) << "the chosen source has gone";
    // A chosen source that has gone is not replaced by another: the open fails although Added, Mid
    // and Next are still listed.
    EXPECT_EQ(control->vsOpenSource(), E_FAIL);
}

// Choosing from an empty list still succeeds, as a cancelled choice does. Opening and starting
// fail, and no OnPostScan is raised for a scan that never began.
TEST_F(OuterTwainTest, WithoutSourcesNothingOpens) {
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceCount), 0);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), -1);
    EXPECT_EQ(SourceName(control, -1), "");
    setenv("LEAFMINT_TWAIN_CHOOSE", "Alpha", 1);
    EXPECT_EQ(control->vsChooseSource(), S_OK);
    EXPECT_EQ(control->vsOpenSource(), E_FAIL);
    EXPECT_EQ(LastErrorText(), "No TWAIN source is available");
    EXPECT_EQ(control->vsStartAcquire(), E_FAIL);
    EXPECT_TRUE(sink.flags.empty());
}

TEST_F(OuterTwainTest, MissingManagerFailsTheSessionButNotTheReads) {
    folder.AddSource("scanner", "");
    // The path is set before the control's first use of the manager in this test. A manager that
    // cannot be loaded then reads like an empty list, with count 0 and index -1, so a program that
    // just reads the properties gets no failure.
    setenv("LEAFMINT_TWAIN_DSM", (folder.Root() / "missing.so").c_str(), 1);
    EXPECT_EQ(control->vsBeginSession(), E_FAIL);
    EXPECT_NE(LastErrorText().find("Cannot load the TWAIN data source manager"), std::string::npos);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceCount), 0);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::sourceIndex), -1);
    EXPECT_EQ(control->vsChooseSource(), S_OK);
    EXPECT_EQ(control->vsOpenSource(), E_FAIL);
}

TEST_F(OuterTwainTest, OpenAndCloseFailuresReportTheSourcesCondition) {
    folder.AddSource("scanner", "fail.open = yes\n");
    // The error text must carry the source's own condition, and the failed open must leave
    // vsSourceOpen at 0.
    EXPECT_EQ(control->vsOpenSource(), E_FAIL);
    EXPECT_NE(LastErrorText().find("The scanner reported an error"), std::string::npos);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 0);

    // A close refused once is tried again; one refused for good is reported.
    folder.SetScript("scanner", "fail.close = once\n");
    ASSERT_EQ(control->vsOpenSource(), S_OK);
    EXPECT_EQ(control->vsCloseSource(), S_OK);
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 0);
    folder.SetScript("scanner", "fail.close = always\n");
    ASSERT_EQ(control->vsOpenSource(), S_OK);
    EXPECT_EQ(control->vsCloseSource(), E_FAIL);
    EXPECT_EQ(LastErrorText(), "Cannot close the TWAIN source: The scanner reported an error");
    // After a close refused for good the source is still open, and the property has to say so.
    EXPECT_EQ(GetInteger(control, OuterTwainDispid::vsSourceOpen), 1);
}

}  // namespace
