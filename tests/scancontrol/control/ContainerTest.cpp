// A container that knows the control only through the registry and COM: it
// links the COM layer and Qt, never the control library itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/Runtime.h"
#include "platform/vcl/Graphics.h"
#include "platform/twaindsm/VscanPage.h"
#include "scancontrol/TwainImpl1.h"
#include "tests/scancontrol/control/ControlFixture.h"

namespace {

// Drives the control as a foreign COM client would, and compares its images pixel by pixel with
// what the virtual scanner draws. The fixture registers the library, a test creates the object and
// sets properties through Invoke, and scans report back through the event sink. Tests that end the
// object's life early release it themselves and null the pointer, so that the tear-down does not
// release it twice. The library can unload only after every object from it is gone and every extra
// dlopen handle is closed.
int DifferingPixels(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_RGB32), right = b.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            if (left.pixel(x, y) == right.pixel(x, y)) continue;
            // Only the first mismatch is reported with its position and colours; the rest are just
            // counted, so a wrong page gives one message and a total.
            if (differing++ == 0)
                ADD_FAILURE() << "first at " << x << "," << y << ": " << std::hex << left.pixel(x, y) << " vs "
                              << right.pixel(x, y);
        }
    return differing;
}

class Container : public ControlTest {
protected:
    void SetUp() override {
        // The base constructor has already set the registry variable, and the child process
        // inherits it, so the registration lands where this process will look.
        ASSERT_EQ(Run(std::string(REGSVR_PATH) + " " + SCANLATCHX_PATH), 0);
    }
    void TearDown() override {
        // The object goes before the unused libraries are freed, since a live object keeps its
        // library loaded. The pointer is null when the test has released it already or never made
        // one.
        if (twain) twain->Release();
        CoFreeUnusedLibraries();
    }

    static int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
    static bool Loaded(const std::string& path) {
        // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle
        // adds a reference, which must be closed again or the check itself would keep the library
        // loaded.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle != nullptr;
    }

    void Create() {
        ASSERT_EQ(CoCreateInstance(CLSID_Twain, nullptr, CLSCTX_INPROC_SERVER, IID_ITwain,
                                   reinterpret_cast<void**>(&twain)),
                  S_OK);
    }

    HRESULT Put(DISPID id, VARIANT value) {
        // Automation requires the new value of a property put to be a named argument with this
        // identifier, hence one argument and one name.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &named, 1, 1};
        return twain->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }

    void ConnectSink() {
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(twain->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(container->FindConnectionPoint(DIID_ITwainEvents, &point), S_OK);
        DWORD cookie = 0;
        // The sink is a member of the fixture and its reference counts are fixed numbers, so the
        // connection does not keep it alive. It stays valid because TearDown releases the object
        // before the members are destroyed.
        EXPECT_EQ(point->Advise(&sink, &cookie), S_OK);
        point->Release();
        container->Release();
    }

    // The settings the program gives before a feeder scan without the dialog.
    void SetUpFeederScan() {
        ASSERT_EQ(Put(3, LongVariant(0)), S_OK);       // CurrentDevice
        ASSERT_EQ(Put(6, BoolVariant(false)), S_OK);   // UseInterface
        ASSERT_EQ(Put(53, BoolVariant(true)), S_OK);   // UseADF
        ASSERT_EQ(Put(54, BoolVariant(true)), S_OK);   // MultiImage
    }

    // What the virtual scanner draws as page `number` with the source's
    // current settings.
    QImage ScannerPage(int number) {
        // The geometry is read back from the control rather than written down here, so the
        // expected page follows whatever the source really settled on.
        VscanPageRequest request;
        request.pageNumber = number;
        twain->get_Resolution(&request.dpiX);
        request.dpiY = request.dpiX;
        TxPixelType pixelType = ptUnknown;
        twain->get_PixelType(&pixelType);
        request.pixelType = pixelType;
        twain->get_MaxWidth(&request.paperWidth);
        twain->get_MaxHeight(&request.paperHeight);
        twain->get_ImageLeft(&request.left);
        twain->get_ImageTop(&request.top);
        twain->get_ImageRight(&request.right);
        twain->get_ImageBottom(&request.bottom);
        const std::vector<uint8_t> bmp = VscanRenderBmpFile(request);
        return QImage::fromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
    }

    ITwain* twain = nullptr;
    Sink sink;
};

}  // namespace

TEST_F(Container, CreatesTheControlByClassIdentifierAndByProgId) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"ScanlatchX.Twain", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Twain);
    Create();
    // Starts at a value no device count can have, so a getter that returned S_OK without writing
    // would be noticed.
    LONG count = -1;
    EXPECT_EQ(twain->get_DeviceCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(Container, ThreeFeederPagesFireEventsInOrderAndSaveInsideOnAcquire) {
    Create();
    ConnectSink();
    SetUpFeederScan();
    std::vector<std::string> saved;
    // Runs inside the control's event call, while Acquire is still on the stack. The number in the
    // name is taken before the push, so the three files end in 1, 2 and 3.
    sink.onAcquire = [&] {
        // Non-ASCII names travel as UTF-16 and reach the file system as UTF-8.
        saved.push_back((folder.Root() / ("Seite-\xC3\xBC-" + std::to_string(saved.size() + 1) + ".bmp")).string());
        BSTR fileName = BstrFromUtf8(saved.back());
        EXPECT_EQ(twain->SaveToFile(fileName), S_OK);  // vtable slot 39
        SysFreeString(fileName);
    };
    ASSERT_EQ(twain->Acquire(), S_OK);  // vtable slot 7; returns after the batch
    EXPECT_EQ(sink.events, (std::vector<DISPID>{DISPID_OnAcquire, DISPID_OnAcquire, DISPID_OnAcquire,
                                                DISPID_OnFinish}));
    ASSERT_EQ(saved.size(), 3u);
    for (int page = 1; page <= 3; ++page) {
        QImage written(QString::fromStdString(saved[page - 1]), "BMP");
        ASSERT_FALSE(written.isNull()) << page;
        const QImage expected = ScannerPage(page);
        ASSERT_EQ(written.size(), expected.size()) << page;
        EXPECT_EQ(DifferingPixels(written, expected), 0) << "page " << page;
    }
    // Guards the comparison above: if the pages were all alike, saving the same one three times
    // would pass unnoticed.
    EXPECT_NE(QImage(QString::fromStdString(saved[0])), QImage(QString::fromStdString(saved[1])));
}

TEST_F(Container, ABadExtensionFailsThroughInvokeWithTheMessage) {
    Create();
    SetUpFeederScan();
    ASSERT_EQ(twain->Acquire(), S_OK);
    VARIANT name;
    name.vt = VT_BSTR;
    name.bstrVal = BstrFromUtf8((folder.Root() / "page.gif").string());
    // One positional argument and no names, the form of a method call, unlike the property puts
    // above.
    DISPPARAMS params{&name, nullptr, 1, 0};
    EXCEPINFO info;
    EXPECT_EQ(twain->Invoke(15, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_UNEXPECTED);
    EXPECT_EQ(Utf8FromBstr(info.bstrDescription), "File extension is not a supported graphics format");
    EXPECT_EQ(Utf8FromBstr(info.bstrSource), "ScanlatchX.Twain");
    // The caller owns the argument and the strings Invoke filled in. SysFreeString accepts null,
    // so a field that was left empty needs no test.
    VariantClear(&name);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    EXPECT_FALSE(std::filesystem::exists(folder.Root() / "page.gif"));
}

TEST_F(Container, ReleasingTheLastReferenceClosesTheSourceAndLetsTheLibraryUnload) {
    Create();
    ASSERT_EQ(Put(3, LongVariant(0)), S_OK);  // CurrentDevice
    VARIANT_BOOL connected = VARIANT_FALSE;
    ASSERT_EQ(twain->get_Connected(&connected), S_OK);  // opens the source
    ASSERT_EQ(connected, VARIANT_TRUE);
    // This extra handle keeps the code mapped after the object is released, so canUnloadNow can
    // still be called then. It has to be closed before CoFreeUnusedLibraries, or the last check
    // would find the library still loaded.
    void* library = dlopen(SCANLATCHX_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto canUnloadNow = reinterpret_cast<DllCanUnloadNowProc>(dlsym(library, "DllCanUnloadNow"));
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // The log has no close yet, so the single one found after Release must come from the release.
    EXPECT_TRUE(folder.LogWith("scanner", {"MSG_CLOSEDS"}).empty());

    twain->Release();
    twain = nullptr;
    EXPECT_EQ(folder.LogWith("scanner", {"MSG_CLOSEDS"}).size(), 1u);
    EXPECT_EQ(canUnloadNow(), S_OK);
    dlclose(library);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(SCANLATCHX_PATH));
}

namespace {

LONG PictureHandle(IPictureDisp* picture) {
    DISPPARAMS none;
    VARIANT handle;
    EXPECT_EQ(picture->Invoke(DISPID_PICT_HANDLE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &handle, nullptr,
                              nullptr),
              S_OK);
    return handle.lVal;
}

}  // namespace

TEST_F(Container, ImageHandlesAreTheContainersToFreeAndOutliveTheLibrary) {
    Create();
    SetUpFeederScan();
    ASSERT_EQ(Put(54, BoolVariant(false)), S_OK);  // MultiImage: one page
    ASSERT_EQ(twain->Acquire(), S_OK);
    const std::string page = (folder.Root() / "page.bmp").string();
    BSTR name = BstrFromUtf8(page);
    ASSERT_EQ(twain->SaveToFile(name), S_OK);
    SysFreeString(name);
    const QImage expected = QImage(QString::fromStdString(page), "BMP").convertToFormat(QImage::Format_RGB32);

    // Taken after the scan, so the page the control keeps is already in the count and only what
    // the reads add can change it.
    const std::size_t before = LiveGdiObjects();
    for (int read = 0; read < 100; ++read) {
        LONG handle = 0;
        ASSERT_EQ(twain->get_BMPHandle(&handle), S_OK);  // a new copy each time
        // Success for each of the 100 handles shows that every one was live and separate: a handle
        // handed out twice would fail on its second deletion.
        ASSERT_TRUE(DeleteObject(static_cast<HBITMAP>(handle))) << "read " << read;
    }
    for (int read = 0; read < 100; ++read) {
        IPictureDisp* picture = nullptr;
        ASSERT_EQ(twain->get_Picture(&picture), S_OK);
        TBitmap shown;
        shown.SetHandle(static_cast<HBITMAP>(PictureHandle(picture)));
        ASSERT_EQ(shown.Width(), expected.width());
        picture->Release();
    }
    // Back at the starting count, so none of the 200 reads left a bitmap behind.
    EXPECT_EQ(LiveGdiObjects(), before);

    // What the container holds keeps the library loaded, or outlives it.
    LONG kept = 0;
    ASSERT_EQ(twain->get_BMPHandle(&kept), S_OK);
    IPictureDisp* picture = nullptr;
    ASSERT_EQ(twain->get_Picture(&picture), S_OK);
    twain->Release();
    // Cleared at once because the test goes on without the object and TearDown would otherwise
    // release it again.
    twain = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Loaded(SCANLATCHX_PATH)) << "a picture is still held";
    picture->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(SCANLATCHX_PATH));
    {
        // The inner block destroys the bitmap before the final count. Its pixels are read after
        // the library has gone, so the handle must not depend on anything inside it.
        TBitmap bitmap;
        bitmap.SetHandle(static_cast<HBITMAP>(kept));
        EXPECT_EQ(DifferingPixels(bitmap.ToQImage(), expected), 0);
    }
    EXPECT_EQ(LiveGdiObjects(), before);
}
