// The COM object against the member table transcribed from the interface's
// documentation: names, DISPIDs, slots, kinds, and the failure rules.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <cmath>
#include <string>

#include "platform/registry/Registry.h"
#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1.h"
#include "tests/ErrorInfoText.h"
#include "tests/scancontrol/control/ControlFixture.h"

namespace {

// A property that can be read and written has one row for Get and one for Put, with the same
// DISPID and different slots.
enum Kind { Func, Get, Put };

// One entry of the vtable as a caller sees it, checked both against the type information and
// through Invoke.
struct GoldenMember {
    // Counted in pointers from the start of the vtable. The table begins at 7, because IUnknown
    // takes the first three slots and IDispatch the next four.
    int slot;
    DISPID dispid;
    const char* name;
    Kind kind;
    VARTYPE type;  // of the value or result; VT_EMPTY for none
    // For a Get this leaves out the result and is 1 where the property takes an index; for a Put
    // it includes the new value.
    int args;      // in-arguments through Invoke
};

// The rows must stay in slot order without gaps, because the first test compares row i with
// function i of the type information. A new member needs its row at the place of its slot.
const GoldenMember kGolden[] = {
    {7, 1, "Acquire", Func, VT_EMPTY, 0}, {8, 2, "DeviceCount", Get, VT_I4, 0},
    {9, 3, "CurrentDevice", Get, VT_I4, 0}, {10, 3, "CurrentDevice", Put, VT_I4, 1},
    {11, 4, "BMPHandle", Get, VT_I4, 0}, {12, 5, "CanDisableInterface", Get, VT_BOOL, 0},
    {13, 6, "UseInterface", Get, VT_BOOL, 0}, {14, 6, "UseInterface", Put, VT_BOOL, 1},
    {15, 7, "WaitForAcquire", Get, VT_BOOL, 0}, {16, 7, "WaitForAcquire", Put, VT_BOOL, 1},
    {17, 8, "DoubleBuffered", Get, VT_BOOL, 0}, {18, 8, "DoubleBuffered", Put, VT_BOOL, 1},
    {19, 9, "AlignDisabled", Get, VT_BOOL, 0}, {20, 10, "VisibleDockClientCount", Get, VT_I4, 0},
    {21, 12, "DrawTextBiDiModeFlagsReadingOnly", Func, VT_I4, 0}, {22, -514, "Enabled", Get, VT_BOOL, 0},
    {23, -514, "Enabled", Put, VT_BOOL, 1}, {24, 13, "InitiateAction", Func, VT_EMPTY, 0},
    {25, 14, "IsRightToLeft", Func, VT_BOOL, 0}, {26, 17, "UseRightToLeftReading", Func, VT_BOOL, 0},
    {27, 18, "UseRightToLeftScrollBar", Func, VT_BOOL, 0}, {28, 19, "Visible", Get, VT_BOOL, 0},
    {29, 19, "Visible", Put, VT_BOOL, 1}, {30, 20, "Cursor", Get, VT_I2, 0}, {31, 20, "Cursor", Put, VT_I2, 1},
    {32, 21, "HelpType", Get, VT_I4, 0}, {33, 21, "HelpType", Put, VT_I4, 1},
    {34, 22, "HelpKeyword", Get, VT_BSTR, 0}, {35, 22, "HelpKeyword", Put, VT_BSTR, 1},
    {36, 24, "SetSubComponent", Func, VT_EMPTY, 1}, {37, -552, "AboutBox", Func, VT_EMPTY, 0},
    {38, 11, "Picture", Get, VT_DISPATCH, 0}, {39, 15, "SaveToFile", Func, VT_EMPTY, 1},
    {40, 16, "JPEGQuality", Get, VT_I4, 0}, {41, 16, "JPEGQuality", Put, VT_I4, 1},
    {42, 23, "PixelType", Get, VT_I4, 0}, {43, 23, "PixelType", Put, VT_I4, 1},
    {44, 25, "PixelTypeAllowed", Get, VT_BOOL, 1}, {45, 26, "DeviceName", Get, VT_BSTR, 1},
    {46, 27, "ShowProgress", Get, VT_BOOL, 0}, {47, 27, "ShowProgress", Put, VT_BOOL, 1},
    {48, 28, "Connected", Get, VT_BOOL, 0}, {49, 29, "Units", Get, VT_I4, 0}, {50, 29, "Units", Put, VT_I4, 1},
    {51, 30, "Resolution", Get, VT_R8, 0}, {52, 30, "Resolution", Put, VT_R8, 1},
    {53, 31, "ResolutionMin", Get, VT_R8, 0}, {54, 32, "ResolutionMax", Get, VT_R8, 0},
    {55, 33, "ResolutionStep", Get, VT_R8, 0}, {56, 34, "UnitsAllowed", Get, VT_BOOL, 1},
    {57, 35, "ImageLeft", Get, VT_R8, 0}, {58, 35, "ImageLeft", Put, VT_R8, 1}, {59, 36, "ImageTop", Get, VT_R8, 0},
    {60, 36, "ImageTop", Put, VT_R8, 1}, {61, 37, "ImageRight", Get, VT_R8, 0}, {62, 37, "ImageRight", Put, VT_R8, 1},
    {63, 38, "ImageBottom", Get, VT_R8, 0}, {64, 38, "ImageBottom", Put, VT_R8, 1},
    {65, 39, "Copy", Func, VT_EMPTY, 0}, {66, 40, "SelectDevice", Func, VT_BOOL, 0},
    {67, 41, "Busy", Get, VT_BOOL, 0}, {68, 42, "XResolution", Get, VT_R8, 0}, {69, 42, "XResolution", Put, VT_R8, 1},
    {70, 43, "XResolutionMin", Get, VT_R8, 0}, {71, 44, "XResolutionMax", Get, VT_R8, 0},
    {72, 45, "XResolutionStep", Get, VT_R8, 0}, {73, 46, "YResolution", Get, VT_R8, 0},
    {74, 46, "YResolution", Put, VT_R8, 1}, {75, 47, "YResolutionMin", Get, VT_R8, 0},
    {76, 48, "YResolutionMax", Get, VT_R8, 0}, {77, 49, "YResolutionStep", Get, VT_R8, 0},
    {78, 50, "SetImageLayout", Func, VT_EMPTY, 4}, {79, 51, "AppName", Get, VT_BSTR, 0},
    {80, 51, "AppName", Put, VT_BSTR, 1}, {81, 52, "HasADF", Get, VT_BOOL, 0}, {82, 53, "UseADF", Get, VT_BOOL, 0},
    {83, 53, "UseADF", Put, VT_BOOL, 1}, {84, 54, "MultiImage", Get, VT_BOOL, 0},
    {85, 54, "MultiImage", Put, VT_BOOL, 1}, {86, 55, "ImageCount", Get, VT_I4, 0},
    {87, 56, "PageCount", Get, VT_I4, 0}, {88, 57, "ImagesToRead", Get, VT_I4, 0},
    {89, 57, "ImagesToRead", Put, VT_I4, 1}, {90, 58, "KeepImages", Get, VT_BOOL, 0},
    {91, 58, "KeepImages", Put, VT_BOOL, 1}, {92, 59, "SelectedImage", Get, VT_I4, 0},
    {93, 59, "SelectedImage", Put, VT_I4, 1}, {94, 60, "SaveMultiPageTIF", Func, VT_EMPTY, 1},
    {95, 61, "InsertTIF", Func, VT_EMPTY, 3}, {96, 62, "AutoDeskew", Get, VT_BOOL, 0},
    {97, 62, "AutoDeskew", Put, VT_BOOL, 1}, {98, 63, "Contrast", Get, VT_R8, 0}, {99, 63, "Contrast", Put, VT_R8, 1},
    {100, 64, "ContrastMin", Get, VT_R8, 0}, {101, 65, "ContrastMax", Get, VT_R8, 0},
    {102, 66, "ContrastStep", Get, VT_R8, 0}, {103, 67, "Brightness", Get, VT_R8, 0},
    {104, 67, "Brightness", Put, VT_R8, 1}, {105, 68, "BrightnessMin", Get, VT_R8, 0},
    {106, 69, "BrightnessMax", Get, VT_R8, 0}, {107, 70, "BrightnessStep", Get, VT_R8, 0},
    {108, 71, "AutoBright", Get, VT_BOOL, 0}, {109, 71, "AutoBright", Put, VT_BOOL, 1},
    {110, 72, "SaveMultiPagePDF", Func, VT_EMPTY, 1}, {111, 73, "AddToPDF", Func, VT_EMPTY, 1},
    {112, 74, "WritePDF", Func, VT_EMPTY, 1}, {113, 75, "ClearPDF", Func, VT_EMPTY, 0},
    {114, 76, "DuplexSupported", Get, VT_I4, 0}, {115, 77, "DuplexEnabled", Get, VT_BOOL, 0},
    {116, 77, "DuplexEnabled", Put, VT_BOOL, 1}, {117, 78, "Clear", Func, VT_EMPTY, 0},
    {118, 79, "ClearBeforeAcquire", Get, VT_BOOL, 0}, {119, 79, "ClearBeforeAcquire", Put, VT_BOOL, 1},
    {120, 80, "AddToTIF", Func, VT_EMPTY, 1}, {121, 81, "WriteTIF", Func, VT_EMPTY, 1},
    {122, 82, "ClearTIF", Func, VT_EMPTY, 0}, {123, 83, "Threshold", Get, VT_R8, 0},
    {124, 83, "Threshold", Put, VT_R8, 1}, {125, 84, "Invert", Func, VT_EMPTY, 0},
    {126, 85, "MaxWidth", Get, VT_R8, 0}, {127, 86, "MaxHeight", Get, VT_R8, 0},
    {128, 87, "Unload", Func, VT_EMPTY, 0}, {129, 88, "ADFLoaded", Get, VT_BOOL, 0},
    {130, 89, "IsBlank", Get, VT_BOOL, 0}, {131, 90, "BlankTol", Get, VT_I4, 0}, {132, 90, "BlankTol", Put, VT_I4, 1},
    {133, 91, "InsertPDF", Func, VT_EMPTY, 3}, {134, 92, "KeepInterfaceOpen", Get, VT_BOOL, 0},
    {135, 92, "KeepInterfaceOpen", Put, VT_BOOL, 1}, {136, 93, "FileFormatAllowed", Get, VT_BOOL, 1},
    {137, 94, "FileTransferSupported", Get, VT_BOOL, 0}, {138, 95, "AcquireToFile", Func, VT_EMPTY, 1},
    {139, 96, "FileFormat", Get, VT_I4, 0}, {140, 96, "FileFormat", Put, VT_I4, 1},
    {141, 97, "BlankBorder", Get, VT_R8, 0}, {142, 97, "BlankBorder", Put, VT_R8, 1},
    {143, 98, "AutoBorder", Get, VT_BOOL, 0}, {144, 98, "AutoBorder", Put, VT_BOOL, 1},
    {145, 99, "PDFTitle", Get, VT_BSTR, 0}, {146, 99, "PDFTitle", Put, VT_BSTR, 1},
    {147, 100, "PDFSubject", Get, VT_BSTR, 0}, {148, 100, "PDFSubject", Put, VT_BSTR, 1},
    {149, 101, "PDFAuthor", Get, VT_BSTR, 0}, {150, 101, "PDFAuthor", Put, VT_BSTR, 1},
    {151, 102, "PDFKeywords", Get, VT_BSTR, 0}, {152, 102, "PDFKeywords", Put, VT_BSTR, 1},
    {153, 103, "MICREnabled", Get, VT_BOOL, 0}, {154, 103, "MICREnabled", Put, VT_BOOL, 1},
    {155, 104, "MICRHandle", Get, VT_I4, 0}, {156, 105, "SelectDeviceByName", Func, VT_BOOL, 1},
};

// Holds one COM object for each test. A test that gives up the object itself sets the pointer to
// null, and the destructor then leaves it alone.
class TwainObject : public ControlTest {
protected:
    TwainObject() { twain = new TTwain; }
    ~TwainObject() override {
        if (twain) twain->Release();
    }

    // Packs the arguments for Invoke, which expects them in reverse order, the last one first.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
                 EXCEPINFO* info = nullptr) {
        // Automation wants the new value of a property put passed as a named argument with this
        // DISPID; the other kinds of call have no named arguments.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                          static_cast<UINT>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        return twain->Invoke(id, IID_NULL, 0, flags, &params, result, info, nullptr);
    }
    // A value of each member's type that every put accepts.
    static VARIANT Sample(VARTYPE type) {
        // A VT_BSTR sample allocates its string, so the caller has to clear the value after use.
        VARIANT v;
        v.vt = type;
        switch (type) {
        case VT_BSTR: v.bstrVal = BstrFromUtf8("text"); break;
        case VT_R8: v.dblVal = 1; break;
        case VT_BOOL: v.boolVal = VARIANT_FALSE; break;
        case VT_I2: v.iVal = 0; break;
        default: v.lVal = 0;
        }
        return v;
    }

    TTwain* twain;
};

// Members whose call opens a window or waits for a scanner.
bool Interactive(const std::string& name) {
    // The argument-count check is still made for these, since a refused call does not run them.
    return name == "Acquire" || name == "AcquireToFile" || name == "AboutBox" || name == "SelectDevice";
}

}  // namespace

// Reads the type information and name lookup only, so no member is run.
TEST_F(TwainObject, EveryMemberHasItsDispidSlotAndKind) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(twain->GetTypeInfo(0, 0, &info), S_OK);
    UINT count = 0;
    info->GetFuncCount(&count);
    // Has to stop the test on a mismatch, as the loop uses the index for the table too.
    ASSERT_EQ(count, std::size(kGolden));
    for (UINT i = 0; i < count; ++i) {
        const GoldenMember& golden = kGolden[i];
        SCOPED_TRACE(golden.name);
        const std::u16string wide = Utf16FromUtf8(golden.name);
        LPCOLESTR names[] = {wide.c_str()};
        DISPID id = 0;
        // Get and Put rows share a name, so the lookup gives the same DISPID for both.
        ASSERT_EQ(twain->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, golden.dispid);
        const FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
        EXPECT_EQ(desc->memid, golden.dispid);
        // oVft is an offset in bytes: with pointers of 8 bytes slot 7 is at 56.
        EXPECT_EQ(desc->oVft / static_cast<int>(sizeof(void*)), golden.slot);
        EXPECT_EQ(desc->invkind, golden.kind == Func ? INVOKE_FUNC : golden.kind == Get ? INVOKE_PROPERTYGET
                                                                                        : INVOKE_PROPERTYPUT);
        EXPECT_EQ(desc->cParams, golden.args);
        // The function description lists parameters in the order of declaration, so the value of a
        // put comes last, behind a possible index. The type of a get or a function is that of its
        // result.
        const VARTYPE value = golden.kind == Put ? desc->lprgelemdescParam[desc->cParams - 1].vt
                                                 : desc->elemdescFunc.vt;
        const VARTYPE expected = golden.type == VT_EMPTY ? VARTYPE(VT_VOID) : golden.type;
        // Parameters of an enumeration type are described as user-defined, where the table has the
        // VT_I4 that travels through Invoke.
        EXPECT_TRUE(value == expected || (value == VT_USERDEFINED && expected == VT_I4)) << value;
    }
    info->Release();
}

TEST_F(TwainObject, InvokeReachesEveryMemberByItsKind) {
    for (const GoldenMember& golden : kGolden) {
        SCOPED_TRACE(golden.name);
        if (golden.kind == Func) {
            // A wrong argument count proves the route without running the member.
            std::vector<VARIANT> tooMany(golden.args + 1, LongVariant(0));
            // The count is checked before the member is called, so this is harmless even for
            // Acquire and the other interactive ones.
            EXPECT_EQ(Call(golden.dispid, DISPATCH_METHOD, tooMany), DISP_E_BADPARAMCOUNT);
            if (!Interactive(golden.name) && golden.args == 0) {
                VARIANT result;
                // These members really run, Unload among them, so the rows behind it meet a
                // control whose client has just been dropped.
                EXPECT_EQ(Call(golden.dispid, DISPATCH_METHOD, {}, &result), S_OK);
                // A function without a result has to leave the variant as VT_EMPTY.
                EXPECT_EQ(result.vt, golden.type);
                VariantClear(&result);
            }
        } else if (golden.kind == Get) {
            std::vector<VARIANT> index;
            // Index 0 is a pixel type, unit, file format or device number, depending on the
            // member.
            if (golden.args) index.push_back(LongVariant(0));
            VARIANT result;
            EXPECT_EQ(Call(golden.dispid, DISPATCH_PROPERTYGET, index, &result), S_OK);
            // There is no image, so Picture has no object to give, and only the success of the
            // call is checked.
            if (golden.type != VT_DISPATCH) {
                EXPECT_EQ(result.vt, golden.type);
            }
            VariantClear(&result);
        } else {
            std::vector<VARIANT> args;
            if (golden.args == 2) args.push_back(LongVariant(0));  // index comes last in reverse order
            args.insert(args.begin(), Sample(golden.type));
            if (golden.dispid == 3) args[0] = LongVariant(-1);     // CurrentDevice: no source change
            EXPECT_EQ(Call(golden.dispid, DISPATCH_PROPERTYPUT, args), S_OK);
            // Frees the string of a VT_BSTR sample, which Invoke does not take over.
            for (VARIANT& v : args) VariantClear(&v);
        }
    }
}

TEST_F(TwainObject, RawVtableSlotsReachTheProgramsMethods) {
    // The program calls Acquire (7), SaveToFile (39), SetImageLayout (78) and Unload (128) by slot.
    using Method = HRESULT (*)(ITwain*);
    using SaveMethod = HRESULT (*)(ITwain*, BSTR);
    using LayoutMethod = HRESULT (*)(ITwain*, double, double, double, double);
    ITwain* face = nullptr;
    ASSERT_EQ(twain->QueryInterface(IID_ITwain, reinterpret_cast<void**>(&face)), S_OK);
    // The reference can be returned at once because the fixture still holds one, which keeps the
    // pointer valid to the end of the test.
    face->Release();
    // The first word of the interface is the pointer to its vtable. A virtual method receives the
    // object as its first argument, so the entries can be called through plain function types that
    // name it explicitly.
    void** vtable = *reinterpret_cast<void***>(face);
    TScanlatch& control = twain->Control();
    control.SetCurrentDevice(0);

    // The order is left, right, top, bottom. Four different values make sure that two swapped
    // arguments are noticed.
    EXPECT_EQ(reinterpret_cast<LayoutMethod>(vtable[78])(face, 1.0, 5.0, 2.0, 7.0), S_OK);
    EXPECT_DOUBLE_EQ(control.ImageLeft(), 1.0);
    EXPECT_DOUBLE_EQ(control.ImageRight(), 5.0);
    EXPECT_DOUBLE_EQ(control.ImageTop(), 2.0);
    EXPECT_DOUBLE_EQ(control.ImageBottom(), 7.0);

    control.SetUseInterface(false);
    EXPECT_EQ(reinterpret_cast<Method>(vtable[7])(face), S_OK);
    EXPECT_EQ(control.ImageCount(), 1);

    const std::string file = (folder.Root() / "slot39.bmp").string();
    BSTR name = BstrFromUtf8(file);
    EXPECT_EQ(reinterpret_cast<SaveMethod>(vtable[39])(face, name), S_OK);
    SysFreeString(name);
    EXPECT_TRUE(std::filesystem::exists(file));

    // Comes last, since it drops the client together with the image that the saver needed.
    EXPECT_EQ(reinterpret_cast<Method>(vtable[128])(face), S_OK);
    EXPECT_FALSE(control.ClientExists());
}

TEST_F(TwainObject, FailuresBecomeUnexpectedWithTheThreadsErrorInformation) {
    twain->Control().SetCurrentDevice(0);
    twain->Control().SetUseInterface(false);
    // An image is needed first, because without one SaveToFile ignores a bad extension and
    // succeeds.
    ASSERT_EQ(twain->Acquire(), S_OK);
    BSTR name = BstrFromUtf8((folder.Root() / "page.gif").string());
    // The exception of the control must not cross the COM boundary. It becomes this code, and its
    // message waits in the error object of the thread.
    EXPECT_EQ(twain->SaveToFile(name), E_UNEXPECTED);
    SysFreeString(name);
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the object away from the thread and hands it over, so the test releases
    // it and a second call would find nothing.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR text = nullptr;
    info->GetDescription(&text);
    EXPECT_EQ(Utf8FromBstr(text), "File extension is not a supported graphics format");
    SysFreeString(text);
    GUID guid;
    info->GetGUID(&guid);
    // Names the interface whose method failed, so a client can tell that the text belongs to its
    // call.
    EXPECT_EQ(guid, IID_ITwain);
    info->Release();
}

TEST_F(TwainObject, ConvertsBooleansEnumerationsAndClamps) {
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(twain->get_UseInterface(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(twain->put_UseInterface(2), S_OK);  // any non-zero value is True
    EXPECT_TRUE(twain->Control().UseInterface());
    EXPECT_EQ(twain->put_UseInterface(0), S_OK);
    EXPECT_FALSE(twain->Control().UseInterface());

    for (auto [put, stored] : {std::pair{300, 100}, {0, 1}, {-5, 1}, {55, 55}}) {
        twain->put_JPEGQuality(put);
        LONG quality = 0;
        twain->get_JPEGQuality(&quality);
        EXPECT_EQ(quality, stored) << put;
    }

    // Starts with a value other than the expected one, so a call that succeeds without writing its
    // result fails the check.
    TxPixelType pixelType = ptRGB;
    EXPECT_EQ(twain->get_PixelType(&pixelType), S_OK);
    EXPECT_EQ(pixelType, ptUnknown);  // no source selected

    // 7 is neither a valid index nor the expected -1, so it shows whether the call wrote anything.
    LONG device = 7;
    EXPECT_EQ(twain->put_CurrentDevice(5), S_OK);  // beyond DeviceCount: ignored
    EXPECT_EQ(twain->put_CurrentDevice(-2), S_OK);
    twain->get_CurrentDevice(&device);
    EXPECT_EQ(device, -1);
}

TEST_F(TwainObject, AboutBoxReturnsWhenTheBoxIsClosed) {
    // AboutBox blocks in an event loop of its own. The timer is queued beforehand and fires inside
    // that loop, where the box is the active modal window and can be closed by a key.
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(twain->AboutBox(), S_OK);
}

TEST_F(TwainObject, PictureIsNilWithoutAnImageAndANewObjectEachTime) {
    // A pointer that is not null proves that the method writes null itself and does not just leave
    // the variable alone.
    IPictureDisp* picture = reinterpret_cast<IPictureDisp*>(1);
    EXPECT_EQ(twain->get_Picture(&picture), S_OK);
    EXPECT_EQ(picture, nullptr);

    twain->Control().SetCurrentDevice(0);
    twain->Control().SetUseInterface(false);
    ASSERT_EQ(twain->Acquire(), S_OK);
    IPictureDisp* first = nullptr;
    IPictureDisp* second = nullptr;
    ASSERT_EQ(twain->get_Picture(&first), S_OK);
    ASSERT_EQ(twain->get_Picture(&second), S_OK);
    ASSERT_NE(first, nullptr);
    // Each call hands out an object with its own reference, so both have to be released below.
    EXPECT_NE(first, second);
    DISPPARAMS none;
    VARIANT type;
    // The picture is itself an automation object, so its type is read through Invoke; a picture
    // type is a 16-bit value.
    ASSERT_EQ(first->Invoke(DISPID_PICT_TYPE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &type, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(type.iVal, PICTYPE_BITMAP);
    first->Release();
    second->Release();
}

namespace {

// A client site whose ambient UserMode is scripted.
class Site final : public IOleClientSite, public IDispatch {
public:
    // The answer is fixed for the life of the site, so a test needs a new site for each mode.
    explicit Site(bool userMode) : userMode_(userMode) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        // The class has two interface bases at different addresses, so each request needs its own
        // cast before the pointer is stored.
        if (riid == IID_IDispatch) return *object = static_cast<IDispatch*>(this), S_OK;
        // IUnknown always goes through the same base, because COM compares objects by that
        // pointer.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            return *object = static_cast<IOleClientSite*>(this), S_OK;
        return *object = nullptr, E_NOINTERFACE;
    }
    // The counts are fixed because the site lives on the stack and is not deleted through Release.
    // Whoever holds it has to let go before the scope ends.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        // Counts every question, including those for other ambient properties, so a count of 1
        // means that nothing else was asked either.
        ++asked;
        if (id != DISPID_AMBIENT_USERMODE) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BOOL;
        result->boolVal = userMode_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    int asked = 0;

private:
    bool userMode_;
};

}  // namespace

TEST_F(TwainObject, DesignModeComesFromTheAmbientUserModeAtTheFirstShow) {
    for (bool userMode : {false, true}) {
        TTwain* object = new TTwain;
        Site site(userMode);
        // The site has to be set before the first show, since that is when the control asks for
        // the mode.
        object->SetClientSite(&site);
        TScanlatch& control = object->Control();
        control.show();
        // Design mode is the opposite of the container's user mode.
        EXPECT_EQ(control.DesignMode(), !userMode);
        EXPECT_EQ(site.asked, 1);
        control.resize(100, 80);
        // The control refuses the new size and stays at 32 x 32.
        EXPECT_EQ(control.size(), QSize(32, 32));
        const QImage shown = control.grab().toImage();
        // Compares the corner with the middle: where no icon is painted both have the background
        // colour.
        EXPECT_EQ(shown.pixel(0, 0) != shown.pixel(16, 16), !userMode) << "the icon shows in design mode only";
        control.hide();
        control.show();
        EXPECT_EQ(site.asked, 1) << "the container is asked once";
        // Takes the site away while it still exists; it is destroyed at the end of this round.
        object->SetClientSite(nullptr);
        object->Release();
    }
}

namespace {

// Lists every value below a key as one line of text, so that two states of the registry can be
// compared as strings.
std::string Snapshot(TRegistry& registry, const std::string& path = "\\") {
    std::string text;
    if (!registry.OpenKeyReadOnly(path)) return text;
    for (const std::string& value : registry.GetValueNames()) text += path + ":" + value + "=" + registry.ReadString(value) + "\n";
    for (const std::string& key : registry.GetKeyNames()) {
        // The root path already ends in a backslash, so none is added there: the root gives
        // \CLSID, and from there the next level gets its own separator.
        text += Snapshot(registry, (path == "\\" ? path : path + "\\") + key);
        // The recursive call leaves the registry object on the subkey, so this puts it back on the
        // current one.
        registry.OpenKeyReadOnly(path);
    }
    return text;
}

}  // namespace

TEST_F(TwainObject, RegistrationWritesTheEntriesAndUnregistrationRestoresTheRegistry) {
    TRegistry registry(HKEY_CLASSES_ROOT);
    // A registry that already holds another class, interface and library.
    registry.OpenKey("\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", true);
    registry.WriteString("", "/usr/lib/other.so");
    registry.OpenKey("\\Interface\\{00000000-0000-0000-0000-000000000002}", true);
    registry.WriteString("", "IOther");
    registry.OpenKey("\\TypeLib\\{00000000-0000-0000-0000-000000000003}\\1.0", true);
    registry.WriteString("", "Other Library");
    // The foreign entries share the parent keys CLSID, Interface and TypeLib with the control.
    // Removing a parent on unregistration would take them along and change the snapshot.
    const std::string before = Snapshot(registry);

    ASSERT_EQ(TwainRegisterServer("/opt/scan/libScanlatchX.so"), S_OK);
    const std::string clsidKey = "\\CLSID\\{C46A890E-8107-11D8-8671-00C1261173F0}";
    struct Entry {
        std::string key, name, value;
    } entries[] = {
        {clsidKey, "", "Twain Control"},
        {clsidKey + "\\InprocServer32", "", "/opt/scan/libScanlatchX.so"},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsidKey + "\\ProgID", "", "ScanlatchX.Twain"},
        {clsidKey + "\\TypeLib", "", "{C46A8909-8107-11D8-8671-00C1261173F0}"},
        {clsidKey + "\\Version", "", "2.4"},
        {clsidKey + "\\MiscStatus\\1", "", "131473"},
        {clsidKey + "\\ToolboxBitmap32", "", "/opt/scan/libScanlatchX.so,1"},
        {clsidKey + "\\Verb\\0", "", "Properties,0,2"},
        {"\\ScanlatchX.Twain\\Clsid", "", "{C46A890E-8107-11D8-8671-00C1261173F0}"},
        {"\\TypeLib\\{C46A8909-8107-11D8-8671-00C1261173F0}\\2.4", "", "ScanlatchX Library"},
        {"\\Interface\\{C46A890A-8107-11D8-8671-00C1261173F0}", "", "ITwain"},
    };
    for (const Entry& entry : entries) {
        // ReadString reads from the key opened last, so a key that does not open has to end the
        // test here.
        ASSERT_TRUE(registry.OpenKeyReadOnly(entry.key)) << entry.key;
        EXPECT_EQ(registry.ReadString(entry.name), entry.value) << entry.key;
    }
    // This key carries no value that matters; its presence is the information.
    EXPECT_TRUE(registry.KeyExists(clsidKey + "\\Control"));

    ASSERT_EQ(TwainRegisterServer("/opt/scan/libScanlatchX.so"), S_OK);  // again: nothing doubles
    ASSERT_EQ(TwainUnregisterServer(), S_OK);
    // Two registrations followed by one unregistration have to lead back to the starting state.
    EXPECT_EQ(Snapshot(registry), before);
}

namespace {

// Attaches the sink, which the caller must keep alive until it is disconnected. The fixture's
// object outlives the locals of a test, so the tests that use it call Disconnect before they end.
void Connect(TTwain* twain, Sink& sink) {
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(twain->FindConnectionPoint(DIID_ITwainEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    // The connection point takes one sink only, so a second Advise is refused even for the same
    // sink.
    EXPECT_EQ(point->Advise(&sink, &cookie), CONNECT_E_ADVISELIMIT);
    // Giving back the connection point does not end the connection.
    point->Release();
}

// Connected and set to scan the first source without its dialog.
void PrepareScan(TTwain* twain, Sink& sink, bool waitForAcquire) {
    Connect(twain, sink);
    twain->Control().SetCurrentDevice(0);
    twain->Control().SetUseInterface(false);
    twain->Control().SetWaitForAcquire(waitForAcquire);
}

// Works for an object with a single Advise behind it: the cookie is not passed in but assumed to
// be 1, the first one given out.
void Disconnect(TTwain* twain) {
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(twain->FindConnectionPoint(DIID_ITwainEvents, &point), S_OK);
    EXPECT_EQ(point->Unadvise(1), S_OK);
    EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
    point->Release();
}

}  // namespace

TEST_F(TwainObject, AFailingSinkEndsTheAcquisitionWithItsMessage) {
    Sink sink;
    // Makes the sink report a failure with this text from its handler.
    sink.failure = "handler broke";
    Connect(twain, sink);
    twain->Control().SetCurrentDevice(0);
    twain->Control().SetUseInterface(false);
    twain->Control().SetMultiImage(true);
    // The failure of a handler comes back as E_FAIL with the handler's own text, not as the
    // E_UNEXPECTED used for errors of the control.
    EXPECT_EQ(twain->Acquire(), E_FAIL);
    EXPECT_EQ(LastErrorText(), "handler broke");
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.front(), DISPID_OnAcquire);
    // The scan must be wound up completely, or a later Acquire would be refused as busy.
    EXPECT_FALSE(twain->Control().Busy());
    Disconnect(twain);
}

TEST_F(TwainObject, TheLastReleaseInsideAnEventWaitsForTheControlToReturn) {
    twain->Release();  // only the object under test stays alive
    twain = new TTwain;
    TTwain* object = twain;
    twain = nullptr;
    Sink sink;
    PrepareScan(object, sink, false);
    bool released = false;
    HRESULT insideEvent = E_FAIL;
    sink.onAcquire = [&] {
        if (released) return;
        object->Release();
        released = true;
        insideEvent = TwainCanUnloadNow();
    };
    ASSERT_EQ(object->Acquire(), S_OK);
    while (!released) QCoreApplication::processEvents();
    EXPECT_EQ(insideEvent, S_FALSE) << "the object outlives the event that released it";
    for (int pass = 0; pass < 10 && TwainCanUnloadNow() == S_FALSE; ++pass) QCoreApplication::processEvents();
    EXPECT_EQ(TwainCanUnloadNow(), S_OK) << "and goes once the control has returned";
}

// Unload ends the scan and the client with it from inside the event; the
// object, released there too, goes only once the control has returned,
// whether Acquire waits for the scan or not. (The sanitizer build sees
// any frame that outlives what it runs on.)
TEST_F(TwainObject, UnloadAndTheLastReleaseInsideAnEventLeaveNothingBehind) {
    twain->Release();
    twain = nullptr;
    for (const bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "Acquire waits" : "Acquire returns at once");
        TTwain* object = new TTwain;
        Sink sink;
        PrepareScan(object, sink, wait);
        bool released = false;
        sink.onAcquire = [&] {
            if (released) return;
            EXPECT_EQ(object->Unload(), S_OK);
            object->Release();
            released = true;
        };
        ASSERT_EQ(object->Acquire(), S_OK);
        while (!released) QCoreApplication::processEvents();
        for (int pass = 0; pass < 10 && TwainCanUnloadNow() == S_FALSE; ++pass) QCoreApplication::processEvents();
        EXPECT_EQ(TwainCanUnloadNow(), S_OK);
        EXPECT_EQ(sink.events, std::vector<DISPID>{DISPID_OnAcquire}) << "no event after the unload";
        EXPECT_EQ(folder.Log("scanner").back(), "DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 4->3 TWRC_SUCCESS");
    }
}

TEST_F(TwainObject, EnumeratesItsOneConnectionPoint) {
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(twain->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Next gives S_FALSE when it delivers fewer than asked for, here one of two, and the count
    // tells how many entries are valid.
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID iid;
    found[0]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID_ITwainEvents);
    IConnectionPoint* byInterface = nullptr;
    ASSERT_EQ(twain->FindConnectionPoint(DIID_ITwainEvents, &byInterface), S_OK);
    // The enumerator and the lookup by interface have to lead to the same object, not to two that
    // keep separate connections.
    EXPECT_EQ(found[0], byInterface);
    byInterface->Release();

    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(found[0]->Advise(&sink, &cookie), S_OK);
    // The sink stays connected after this, as the two events below show.
    found[0]->Release();
    twain->Control().SetCurrentDevice(0);
    twain->Control().SetUseInterface(false);
    ASSERT_EQ(twain->Acquire(), S_OK);
    EXPECT_EQ(sink.events, (std::vector<DISPID>{DISPID_OnAcquire, DISPID_OnFinish}));

    // The single entry has already been fetched. The count may be left out because only one
    // element is asked for.
    EXPECT_EQ(points->Next(1, found, nullptr), S_FALSE);
    EXPECT_EQ(points->Reset(), S_OK);
    // After Reset one entry can be skipped, and a second skip runs past the end.
    EXPECT_EQ(points->Skip(1), S_OK);
    EXPECT_EQ(points->Skip(1), S_FALSE);
    IEnumConnectionPoints* copy = nullptr;
    ASSERT_EQ(points->Clone(&copy), S_OK);
    // The original goes first to show that the copy does not depend on it.
    points->Release();
    EXPECT_EQ(copy->Next(1, found, nullptr), S_FALSE) << "the copy starts where the original stood";
    copy->Release();
    Disconnect(twain);
}

TEST_F(TwainObject, ATransferWithoutAnImageFiresOnCancelByItsOwnDispid) {
    // The first page is cancelled by the source, so the transfer ends without an image.
    folder.SetScript("scanner", "page.1 = cancel\n");
    Sink sink;
    Connect(twain, sink);
    ITwain* face = twain->Interface();
    ASSERT_EQ(face->put_CurrentDevice(0), S_OK);
    ASSERT_EQ(face->put_UseInterface(VARIANT_FALSE), S_OK);
    ASSERT_EQ(face->Acquire(), S_OK);
    // Acquire still succeeds, and the finish event comes before the cancel event. The 2 is written
    // as a number so that the test would notice if the constant changed.
    EXPECT_EQ(sink.events, (std::vector<DISPID>{DISPID_OnFinish, 2}));
    Disconnect(twain);
}

TEST_F(TwainObject, EveryClientUseReadsTheSourceNamesAgain) {
    ITwain* face = twain->Interface();
    LONG count = 0;
    ASSERT_EQ(face->get_DeviceCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // The source is added while the client is alive, and no Unload follows, so the new count can
    // only come from reading the sources again.
    folder.AddSource("second", "name = Second Scanner\n");
    ASSERT_EQ(face->get_DeviceCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    BSTR name = nullptr;
    ASSERT_EQ(face->get_DeviceName(1, &name), S_OK);
    EXPECT_EQ(Utf8FromBstr(name), "Second Scanner");
    SysFreeString(name);
    VARIANT_BOOL selected = VARIANT_FALSE;
    // Removing the first source moves the second from index 1 to 0. A device index is therefore
    // valid only for the list it came from, while a name still finds its source.
    std::filesystem::remove(folder.Sources() / "scanner.ds");
    BSTR wanted = BstrFromUtf8("Second Scanner");
    ASSERT_EQ(face->SelectDeviceByName(wanted, &selected), S_OK);
    SysFreeString(wanted);
    EXPECT_EQ(selected, VARIANT_TRUE);
    LONG device = -1;
    face->get_CurrentDevice(&device);
    EXPECT_EQ(device, 0) << "the list read again has the second source first";
}

TEST_F(TwainObject, EnumerationArgumentsKeepTheirLowEightBits) {
    ITwain* face = twain->Interface();
    ASSERT_EQ(face->put_CurrentDevice(0), S_OK);
    // 0x101 keeps its low byte 1, which is grey, and 0x7F00 in the next call becomes 0.
    ASSERT_EQ(face->put_PixelType(static_cast<TxPixelType>(0x101)), S_OK);
    ASSERT_EQ(face->put_Units(static_cast<TxTwainUnits>(0x7F00)), S_OK);
    ASSERT_EQ(face->put_FileFormat(static_cast<TxFileFormat>(-254)), S_OK);  // 0x...02
    const struct {
        const char* capability;
        const char* value;
    } sent[] = {{"ICAP_PIXELTYPE", "UINT16 1"}, {"ICAP_UNITS", "UINT16 0"}, {"ICAP_IMAGEFILEFORMAT", "UINT16 2"}};
    for (const auto& expected : sent) {
        // The log of the source shows what was really sent. The last matching entry is taken,
        // since the same capability may have been set earlier.
        const std::vector<std::string> sets = folder.LogWith("scanner", {"MSG_SET", expected.capability});
        ASSERT_FALSE(sets.empty()) << expected.capability;
        EXPECT_NE(sets.back().find(expected.value), std::string::npos) << sets.back();
    }
    TxPixelType pixelType = ptUnknown;
    face->get_PixelType(&pixelType);
    EXPECT_EQ(pixelType, ptGray);
    // 0x102 and 0x202 both come down to 2, which the source allows. 0x103 becomes 3 and -1 becomes
    // 255, and neither of these is allowed.
    for (auto [code, allowed] : {std::pair{0x102, true}, {0x202, true}, {0x103, false}, {-1, false}}) {
        VARIANT_BOOL answer = VARIANT_FALSE;
        ASSERT_EQ(face->get_PixelTypeAllowed(static_cast<TxPixelType>(code), &answer), S_OK);
        EXPECT_EQ(answer, allowed ? VARIANT_TRUE : VARIANT_FALSE) << code;
    }
}
