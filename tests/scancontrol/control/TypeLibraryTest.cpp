// The type library as a container reads it: the library's attributes, its
// types in order, the members' flags and help strings, the enumerations,
// the coclass and the event interface, and the object's connection points.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/TypeLib.h"
#include "scancontrol/TwainImpl1.h"
#include "tests/scancontrol/control/ControlFixture.h"

namespace {

// Checks the control's type description against literal tables, starting from a live object and
// reaching the library through that object's own type information. The fixture holds one reference
// to the control and one to the library, while Type() hands out further references by position,
// which the tests give back with Release. Positions are shared knowledge: interface 0, event
// interface 1, coclass 2 and enumerations from 3 are checked by one test and used as indexes by
// others. The last test gives up the fixture's two references itself, so it depends on nothing
// else keeping the server loaded.
constexpr WORD kHidden = FUNCFLAG_FHIDDEN, kNonbrowsable = FUNCFLAG_FNONBROWSABLE;

// Every member of ITwain with its type-library flag and help string, as the
// interface is documented.
struct MemberDoc {
    // Lookup key for the row. Negative values are the standard dispids, such as -514 for Enabled
    // and -552 for AboutBox, so the range does not start at 0.
    DISPID dispid;
    const char* name;
    WORD flags;
    // An empty string stands for a member without help text, whether the descriptor holds a null
    // pointer or an empty string.
    const char* help;
};

// One row per dispid, not per descriptor: a property that can be both read and written has two
// descriptors with the same dispid, and both are compared with the one row. Row order is free
// because the test searches by dispid, but a dispid listed twice would be counted twice and break
// the total.
const MemberDoc kMemberDocs[] = {
    {1, "Acquire", 0, "Acquire an image from the currently selected TWAIN device."},
    {2, "DeviceCount", kNonbrowsable, "The number of TWAIN devices installed on the system."},
    {3, "CurrentDevice", kNonbrowsable, "The index number of the currently selected TWAIN device."},
    {4, "BMPHandle", kHidden, "Windows handle to a bitmap object containing the image."},
    {5, "CanDisableInterface", kNonbrowsable, "Shows whether the current TWAIN device allows its user interface to be disabled."},
    {6, "UseInterface", 0, "Indicates whether the device's own user interface should be displayed."},
    {7, "WaitForAcquire", 0, "If False, code continues execution after calling Acquire method."},
    {8, "DoubleBuffered", kHidden, ""},
    {9, "AlignDisabled", kHidden, ""},
    {10, "VisibleDockClientCount", kHidden, ""},
    {12, "DrawTextBiDiModeFlagsReadingOnly", 0, ""},
    {-514, "Enabled", kHidden, ""},
    {13, "InitiateAction", 0, ""},
    {14, "IsRightToLeft", 0, ""},
    {17, "UseRightToLeftReading", 0, ""},
    {18, "UseRightToLeftScrollBar", 0, ""},
    {19, "Visible", kHidden, ""},
    {20, "Cursor", 0, ""},
    {21, "HelpType", 0, ""},
    {22, "HelpKeyword", 0, ""},
    {24, "SetSubComponent", 0, ""},
    {-552, "AboutBox", 0, "Displays an About box for ScanlatchX."},
    {11, "Picture", kNonbrowsable, "Transfers an image to other controls with a Picture property."},
    {15, "SaveToFile", 0, "Save the current image to a BMP, JPG, TIF or PDF file."},
    {16, "JPEGQuality", 0, "Quality parameter for saving of JPEG files."},
    {23, "PixelType", kNonbrowsable, "The type of colour format used to define each pixel."},
    {25, "PixelTypeAllowed", kNonbrowsable, "Indicates whether a specific value of PixelType is supported by the current device."},
    {26, "DeviceName", kNonbrowsable, "The name of the TWAIN device referenced by Index."},
    {27, "ShowProgress", 0, "Indicates whether a progress bar will be displayed."},
    {28, "Connected", kNonbrowsable, "Indicates whether the currently selected device is connected to the system."},
    {29, "Units", kNonbrowsable, ""},
    {30, "Resolution", kNonbrowsable, "Image resolution in dots per unit of measure."},
    {31, "ResolutionMin", kNonbrowsable, "Minimum available value for resolution."},
    {32, "ResolutionMax", kNonbrowsable, "Maximum available value for resolution."},
    {33, "ResolutionStep", kNonbrowsable, "Step size for available resolution values."},
    {34, "UnitsAllowed", kNonbrowsable, "Indicates whether a specific value of Units is supported by the current device."},
    {35, "ImageLeft", kNonbrowsable, "Position of left side of image in units of measure."},
    {36, "ImageTop", kNonbrowsable, "Position of top of image in units of measure."},
    {37, "ImageRight", kNonbrowsable, "Position of right side of image in units of measure."},
    {38, "ImageBottom", kNonbrowsable, "Position of bottom of image in units of measure."},
    {39, "Copy", 0, "Copies the acquired image to the clipboard."},
    {40, "SelectDevice", 0, "Displays a dialog for device selection."},
    {41, "Busy", kNonbrowsable, "Indicates whether image acquisition is currently in progress."},
    {42, "XResolution", kNonbrowsable, "Image resolution in X direction."},
    {43, "XResolutionMin", kNonbrowsable, "Minimum available value for XResolution."},
    {44, "XResolutionMax", kNonbrowsable, "Maximum available value for XResolution."},
    {45, "XResolutionStep", kNonbrowsable, "Step size for available XResolution values."},
    {46, "YResolution", kNonbrowsable, "Image resolution in Y direction."},
    {47, "YResolutionMin", kNonbrowsable, "Minimum available value for YResolution."},
    {48, "YResolutionMax", kNonbrowsable, "Maximum available value for YResolution."},
    {49, "YResolutionStep", kNonbrowsable, "Step size for available YResolution values."},
    {50, "SetImageLayout", 0, "Sets the size and position of the image in a single command."},
    {51, "AppName", 0, "The name of the application."},
    {52, "HasADF", kNonbrowsable, "Indicates whether the current device has an automatic document feeder."},
    {53, "UseADF", 0, "Enables an automatic document feeder if set to True."},
    {54, "MultiImage", 0, "Enables multiple image acquisition if set to True."},
    {55, "ImageCount", kNonbrowsable, "The number of images held in memory."},
    {56, "PageCount", kNonbrowsable, "The number of pages read during the last Acquire command."},
    {57, "ImagesToRead", 0, "The number of images to be acquired."},
    {58, "KeepImages", 0, "Determines whether all images acquired will be held in memory."},
    {59, "SelectedImage", kNonbrowsable, "The number of the image to be exported."},
    {60, "SaveMultiPageTIF", 0, "Save all the images in memory to a multi-page TIF file."},
    {61, "InsertTIF", 0, "Inserts the current selected image into an existing TIF file."},
    {62, "AutoDeskew", kNonbrowsable, "Enables automatic deskew correction."},
    {63, "Contrast", kNonbrowsable, "Contrast of the image."},
    {64, "ContrastMin", kNonbrowsable, "Minimum available value for Contrast."},
    {65, "ContrastMax", kNonbrowsable, "Maximum available value for Contrast."},
    {66, "ContrastStep", kNonbrowsable, "Step size for available Contrast values."},
    {67, "Brightness", kNonbrowsable, "Brightness of the image."},
    {68, "BrightnessMin", kNonbrowsable, "Minimum available value for Brightness."},
    {69, "BrightnessMax", kNonbrowsable, "Maximum available value for Brightness."},
    {70, "BrightnessStep", kNonbrowsable, "Step size for available Brightness values."},
    {71, "AutoBright", kNonbrowsable, "Enables automatic brightness adjustment."},
    {72, "SaveMultiPagePDF", 0, "Save all the images in memory to a multi-page PDF file."},
    {73, "AddToPDF", 0, "Store the current image for later inclusion in a multi-page PDF file."},
    {74, "WritePDF", 0, "Write a multi-page PDF file which includes previously stored images."},
    {75, "ClearPDF", 0, "Clear all images from memory to start a new multi-page PDF file."},
    {76, "DuplexSupported", kNonbrowsable, "Indicates whether the current device supports duplex scanning."},
    {77, "DuplexEnabled", kNonbrowsable, "Enables duplex scanning."},
    {78, "Clear", 0, "Clears all images from memory."},
    {79, "ClearBeforeAcquire", 0, "Clears images from memory before starting a new Acquire command."},
    {80, "AddToTIF", 0, "Store the current image for later inclusion in a multi-page TIFF file."},
    {81, "WriteTIF", 0, "Write a multi-page TIFF file which includes previously stored images."},
    {82, "ClearTIF", 0, "Clear all images from memory to start a new multi-page TIFF file."},
    {83, "Threshold", kNonbrowsable, "The dividing line between black and white pixels."},
    {84, "Invert", kHidden, ""},
    {85, "MaxWidth", kNonbrowsable, "Maximum physical width of the device."},
    {86, "MaxHeight", kNonbrowsable, "Maximum physical height of the device."},
    {87, "Unload", 0, "Unloads TWAIN_32.DLL from memory."},
    {88, "ADFLoaded", kNonbrowsable, "Indicates whether the automatic document feeder is loaded."},
    {89, "IsBlank", kNonbrowsable, "Detects whether the image is a blank white page."},
    {90, "BlankTol", kNonbrowsable, "Tolerance used for detecting blank pages."},
    {91, "InsertPDF", 0, "Inserts the current selected image into an existing PDF file."},
    {92, "KeepInterfaceOpen", 0, "Indicates whether the device user interface remains open after acquiring an image."},
    {93, "FileFormatAllowed", kNonbrowsable, "Indicates whether file format for AcquireToFile is supported."},
    {94, "FileTransferSupported", kNonbrowsable, "Indicates whether file transfer (AcquireToFile) is supported."},
    {95, "AcquireToFile", 0, "Acquires image directly to disk from driver."},
    {96, "FileFormat", kNonbrowsable, "File format to be used by AcquireToFile."},
    {97, "BlankBorder", kNonbrowsable, "Size of border to ignore when detecting blank pages."},
    {98, "AutoBorder", kNonbrowsable, "Automatically detects the image border and sets scan size to remove border."},
    {99, "PDFTitle", kNonbrowsable, "Title of the PDF document."},
    {100, "PDFSubject", kNonbrowsable, "Subject of the PDF document."},
    {101, "PDFAuthor", kNonbrowsable, "Author of the PDF document."},
    {102, "PDFKeywords", kNonbrowsable, "Keywords associated with the PDF document."},
    {103, "MICREnabled", kNonbrowsable, "Enables MICR feature of scanner."},
    {104, "MICRHandle", kNonbrowsable, "Returns a handle to MICR data from scanner."},
    {105, "SelectDeviceByName", 0, "Select a TWAIN device by name."},
};

// Takes ownership of the string: it is converted first and then freed, so the caller must not use
// or free it afterwards. This lets a string returned by GetDocumentation be compared in one
// expression without leaking.
std::string Take(BSTR text) {
    std::string utf8 = Utf8FromBstr(text);
    SysFreeString(text);
    return utf8;
}

class TypeLibrary : public ControlTest {
protected:
    // Reaches the library through the object, the way a container does, instead of loading it
    // separately. The checks are EXPECT because the ASSERT macros return from the function, which
    // a constructor does not allow.
    TypeLibrary() {
        twain = new TTwain;
        ITypeInfo* info = nullptr;
        EXPECT_EQ(twain->GetTypeInfo(0, 0, &info), S_OK);
        // The null second argument says that the position of the type within the library is not
        // wanted.
        EXPECT_EQ(info->GetContainingTypeLib(&library, nullptr), S_OK);
        // The library pointer carries its own reference, so the type information it came from can
        // be released here.
        info->Release();
    }
    // The null checks matter for the test that releases both pointers early and clears them;
    // without them its references would be released a second time.
    ~TypeLibrary() override {
        if (library) library->Release();
        if (twain) twain->Release();
    }

    // Returns a new reference that the caller must release. The index is the type's position in
    // the library, from 0 to 6. A failed lookup is recorded as a test failure but does not stop
    // the test, since ASSERT cannot be used in a function that returns a value.
    ITypeInfo* Type(UINT index) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(library->GetTypeInfo(index, &info), S_OK);
        return info;
    }

    // Owned reference, null once a test has released it itself.
    TTwain* twain;
    ITypeLib* library = nullptr;
};

}  // namespace

// Compares in both directions: each table row must match at least one descriptor, and the total of
// matches must equal the number of descriptors, so a member missing from the table fails the test
// as well.
TEST_F(TypeLibrary, EveryMemberCarriesItsFlagAndHelpString) {
    ITypeInfo* info = Type(0);
    UINT count = 0;
    info->GetFuncCount(&count);
    std::size_t checked = 0;
    for (const MemberDoc& doc : kMemberDocs) {
        SCOPED_TRACE(doc.name);
        int rows = 0;
        // The scan runs to the end instead of stopping at the first match, because the getter and
        // setter of a property are separate descriptors and both must carry the same name, flag
        // and help text.
        for (UINT i = 0; i < count; ++i) {
            const FUNCDESC* desc = nullptr;
            info->GetFuncDesc(i, &desc);
            if (desc->memid != doc.dispid) continue;
            ++rows;
            EXPECT_STREQ(desc->name, doc.name);
            EXPECT_EQ(desc->wFuncFlags, doc.flags);
            // A null help string is turned into an empty one first, since building a std::string
            // from a null pointer is undefined.
            EXPECT_EQ(std::string(desc->helpString ? desc->helpString : ""), doc.help);
        }
        EXPECT_GE(rows, 1);
        // Adds the number of descriptors found, not 1: a property with a getter and a setter
        // contributes 2, a plain method 1.
        checked += rows;
        BSTR name = nullptr, help = nullptr;
        // The same name and help text must also come back through the lookup by dispid, which is a
        // separate route from the descriptors read above.
        ASSERT_EQ(info->GetDocumentation(doc.dispid, &name, &help), S_OK);
        EXPECT_EQ(Take(name), doc.name);
        EXPECT_EQ(Take(help), doc.help);
    }
    // A descriptor whose dispid has no row was skipped by each scan, so it shows up here as a
    // total below count.
    EXPECT_EQ(checked, count);
    info->Release();
}

TEST_F(TypeLibrary, HasTheLibraryAttributesAndItsTypesInOrder) {
    const TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(GuidToString(attr->guid), "{C46A8909-8107-11D8-8671-00C1261173F0}");
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 4);
    EXPECT_EQ(attr->wLibFlags, LIBFLAG_FCONTROL);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the documentation of the library itself; indexes from 0 upward mean its
    // types, as used in the loop below.
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help), S_OK);
    EXPECT_EQ(Take(name), "ScanlatchX");
    EXPECT_EQ(Take(help), "ScanlatchX Library");

    struct Expected {
        const char* name;
        const char* guid;
        TYPEKIND kind;
        WORD flags;
        // Sum of functions, variables and implemented interfaces, so one number serves each kind
        // of type: the coclass has 2 for its two interfaces, TxPixelType has 4 for its four
        // constants.
        int members;
        const char* help;
    } types[] = {
        {"ITwain", "{C46A890A-8107-11D8-8671-00C1261173F0}", TKIND_INTERFACE,
         TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, 150, "Dispatch interface for Twain Control"},
        {"ITwainEvents", "{C46A890C-8107-11D8-8671-00C1261173F0}", TKIND_DISPATCH, 0, 3,
         "Events interface for Twain Control"},
        {"Twain", "{C46A890E-8107-11D8-8671-00C1261173F0}", TKIND_COCLASS, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, 2,
         "Twain Control"},
        {"TxHelpType", "{C46A8910-8107-11D8-8671-00C1261173F0}", TKIND_ENUM, 0, 2, ""},
        {"TxPixelType", "{942D80C0-8BD3-11D8-8671-00C1261173F0}", TKIND_ENUM, 0, 4,
         "Enumeration for the available values of PixelType."},
        {"TxTwainUnits", "{FCA272E0-8F2B-11D8-8671-00C1261173F0}", TKIND_ENUM, 0, 7,
         "Enumeration for the available units of measure."},
        {"TxFileFormat", "{C5E7EC5C-3B71-44B3-9619-353E8B5DE78E}", TKIND_ENUM, 0, 11,
         "Enumeration for the available file formats."},
    };
    // Must stop the test on a mismatch, because the loop uses the same index for the table and the
    // library.
    ASSERT_EQ(library->GetTypeInfoCount(), std::size(types));
    for (UINT i = 0; i < std::size(types); ++i) {
        const Expected& expected = types[i];
        SCOPED_TRACE(expected.name);
        ITypeInfo* info = Type(i);
        const TYPEATTR* type = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
        EXPECT_EQ(GuidToString(type->guid), expected.guid);
        EXPECT_EQ(type->typekind, expected.kind);
        EXPECT_EQ(type->wTypeFlags, expected.flags);
        EXPECT_EQ(type->cFuncs + type->cVars + type->cImplTypes, expected.members);
        ASSERT_EQ(library->GetDocumentation(static_cast<std::int32_t>(i), &name, &help), S_OK);
        EXPECT_EQ(Take(name), expected.name);
        EXPECT_EQ(Take(help), expected.help);
        ITypeInfo* byGuid = nullptr;
        ASSERT_EQ(library->GetTypeInfoOfGuid(type->guid, &byGuid), S_OK);
        // Compares pointers, not contents: looking a type up by GUID must give the very object
        // that the lookup by position gave.
        EXPECT_EQ(byGuid, info);
        byGuid->Release();
        ITypeLib* containing = nullptr;
        // Starts at a value no type here can have, as valid positions are 0 to 6, so a call that
        // succeeds without writing the index is noticed.
        UINT index = 99;
        ASSERT_EQ(info->GetContainingTypeLib(&containing, &index), S_OK);
        EXPECT_EQ(containing, library);
        EXPECT_EQ(index, i);
        // The call added a reference to the library although the pointer equals the fixture's own,
        // so it has to be given back separately.
        containing->Release();
        info->Release();
    }
}

// Constants are compared by position, so their order counts as well as their names and values. The
// value is signed because the unknown entries are -1.
TEST_F(TypeLibrary, EnumerationsHoldTheirConstants) {
    struct Constant {
        const char* name;
        LONG value;
    };
    // The outer order follows the library: entry 0 is TxHelpType at position 3, entry 3 is
    // TxFileFormat at position 6.
    const std::vector<std::vector<Constant>> enumerations = {
        {{"htKeyword", 0}, {"htContext", 1}},
        {{"ptBW", 0}, {"ptGray", 1}, {"ptRGB", 2}, {"ptUnknown", -1}},
        {{"unInches", 0}, {"unCentimeters", 1}, {"unPicas", 2}, {"unPoints", 3}, {"unTwips", 4}, {"unPixels", 5},
         {"unUnknown", -1}},
        {{"ffTIFF", 0}, {"ffPICT", 1}, {"ffBMP", 2}, {"ffXBM", 3}, {"ffJPEG", 4}, {"ffFPX", 5}, {"ffTIFFMult", 6},
         {"ffPNG", 7}, {"ffSPIFF", 8}, {"ffEXIF", 9}, {"ffUnknown", -1}},
    };
    for (std::size_t e = 0; e < enumerations.size(); ++e) {
        // The enumerations come after the interface, the event interface and the coclass, hence
        // the offset of 3.
        ITypeInfo* info = Type(static_cast<UINT>(3 + e));
        const TYPEATTR* type = nullptr;
        info->GetTypeAttr(&type);
        // Guards the indexing below: with more constants in the library than in the table, the
        // loop would read past the end of the inner vector.
        ASSERT_EQ(type->cVars, enumerations[e].size());
        for (UINT i = 0; i < type->cVars; ++i) {
            const VARDESC* constant = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &constant), S_OK);
            EXPECT_STREQ(constant->name, enumerations[e][i].name);
            EXPECT_EQ(constant->value, enumerations[e][i].value) << constant->name;
        }
        info->Release();
    }
}

// Follows the route a container takes to find an object's events: from the object to its coclass,
// and from there to the interface marked as source.
TEST_F(TypeLibrary, TheObjectsClassNamesItsInterfaceAndItsEventSource) {
    IProvideClassInfo* provider = nullptr;
    ASSERT_EQ(twain->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)), S_OK);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(provider->GetClassInfo(&coclass), S_OK);
    provider->Release();
    GUID guid;
    coclass->GetGuid(&guid);
    EXPECT_EQ(guid, CLSID_Twain);

    const struct {
        GUID guid;
        // FSOURCE marks an interface that the object calls and the container implements. Both
        // entries are defaults, one for incoming calls and one for events, so only this flag tells
        // the two roles apart.
        int flags;
    } interfaces[] = {{IID_ITwain, IMPLTYPEFLAG_FDEFAULT}, {DIID_ITwainEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < std::size(interfaces); ++i) {
        ITypeInfo* implemented = nullptr;
        int flags = 0;
        ASSERT_EQ(coclass->GetImplType(i, &implemented, &flags), S_OK);
        implemented->GetGuid(&guid);
        EXPECT_EQ(guid, interfaces[i].guid);
        EXPECT_EQ(flags, interfaces[i].flags);
        implemented->Release();
    }
    ITypeInfo* none = nullptr;
    int flags = 0;
    // Two interfaces occupy positions 0 and 1, so 2 is the first position past the end and must be
    // refused with an error.
    EXPECT_EQ(coclass->GetImplType(2, &none, &flags), TYPE_E_ELEMENTNOTFOUND);
    coclass->Release();

    // The event interface is read by its position in the library, and its descriptors are expected
    // in dispid order 1, 2, 3.
    ITypeInfo* events = Type(1);
    const struct {
        DISPID id;
        const char* name;
        const char* help;
    } expected[] = {{1, "OnAcquire", "Event raised when acquire is completed."},
                    {2, "OnCancel", "Event raised when acquire is cancelled."},
                    {3, "OnFinish", "Event raised when Acquire function completes execution."}};
    for (UINT i = 0; i < std::size(expected); ++i) {
        const FUNCDESC* desc = nullptr;
        ASSERT_EQ(events->GetFuncDesc(i, &desc), S_OK);
        EXPECT_EQ(desc->memid, expected[i].id);
        EXPECT_EQ(desc->invkind, INVOKE_FUNC);
        // The events carry no arguments, so a handler has to read any details from the control.
        EXPECT_EQ(desc->cParams, 0);
        EXPECT_STREQ(desc->name, expected[i].name);
        EXPECT_STREQ(desc->helpString, expected[i].help);
    }
    events->Release();
}

// The first name in the array is the member and the following ones are its parameters, so the
// results mix a dispid with zero-based parameter positions.
TEST_F(TypeLibrary, NamesResolveToDispidsAndParameterPositions) {
    ITypeInfo* info = Type(0);
    // The names differ in case from the declared ones, which shows that matching ignores case. The
    // strings are named variables because the array below keeps only pointers into them.
    const std::u16string member = u"setimagelayout", bottom = u"Bottom", left = u"LEFT", unknown = u"Middle";
    LPCOLESTR names[] = {member.c_str(), bottom.c_str(), left.c_str()};
    DISPID ids[3] = {};
    ASSERT_EQ(info->GetIDsOfNames(names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 50);
    // Left is the first parameter and Bottom the fourth, giving 0 and 3. The results follow the
    // order in which the names were passed, not the order of declaration.
    EXPECT_EQ(ids[1], 3);
    EXPECT_EQ(ids[2], 0);
    names[1] = unknown.c_str();
    EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), DISP_E_UNKNOWNNAME);
    // The slot still held 3 from the first call, so this also shows that the failed name is
    // overwritten with DISPID_UNKNOWN and no stale position is left behind.
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    info->Release();
}

// The order of releases is the point: the control goes first, leaving the library as the one
// remaining reason to stay loaded, and only its release turns the answer from S_FALSE to S_OK.
TEST_F(TypeLibrary, AHeldLibraryKeepsTheServerLoaded) {
    twain->Release();
    // Cleared at once so that the fixture's destructor does not release the control again.
    twain = nullptr;
    EXPECT_EQ(TwainCanUnloadNow(), S_FALSE);
    library->Release();
    EXPECT_EQ(TwainCanUnloadNow(), S_OK);
    library = nullptr;
}
