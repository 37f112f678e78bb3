#include "platform/wia/VirtualWia.h"

#include "platform/wia/SaneWia.h"
#include "platform/wia/WiaObjects.h"
#include "platform/wia/WiaPages.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include <jpeglib.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace {

struct TPropValue {
    VARTYPE vt = VT_I4;
    LONG number = 0;
    GUID guid;
    std::string text;
};

std::string ValueText(const PROPVARIANT& value) {
    switch (value.vt) {
    case VT_I4: return std::to_string(value.lVal);
    case VT_UI4: return std::to_string(value.ulVal);
    case VT_CLSID: return value.puuid ? GuidToString(*value.puuid) : "null";
    case VT_BSTR: return "\"" + Utf8FromBstr(value.bstrVal) + "\"";
    case VT_LPSTR: return std::string("'") + (value.pszVal ? value.pszVal : "") + "'";
    default: return "vt" + std::to_string(value.vt);
    }
}

void StoreValue(const TPropValue& stored, PROPVARIANT& out) {
    out = PROPVARIANT{};
    out.vt = stored.vt;
    switch (stored.vt) {
    case VT_CLSID:
        out.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        *out.puuid = stored.guid;
        break;
    case VT_BSTR: out.bstrVal = BstrFromUtf8(stored.text); break;
    default: out.lVal = stored.number; break;
    }
}

struct TDeviceState;
class TVirtualItem;

struct TQueuedEvent {
    GUID event;
    IWiaEventCallback* callback;
    std::string deviceId;
};

struct TRegistration {
    GUID event;
    IWiaEventCallback* callback;
    int id;
};

struct TService {
    bool available = true;
    std::vector<std::shared_ptr<TDeviceState>> devices;
    std::vector<std::string> log;
    std::vector<TRegistration> registrations;
    std::deque<TQueuedEvent> events;
    int nextRegistration = 1;
};

TService& Service();

// ---- page drawing ------------------------------------------------------------

struct TPageShape {
    int page;
    LONG dataType;
    LONG width;
    LONG height;
    LONG dpi;
    bool topDown;
    bool whiteFirst;
};

std::vector<uint8_t> DrawDib(const TPageShape& shape) {
    TMemoryBmpShape bmp;
    bmp.width = shape.width;
    bmp.height = shape.height;
    bmp.bits = shape.dataType == WIA_DATA_THRESHOLD ? 1 : shape.dataType == WIA_DATA_GRAYSCALE ? 8 : 24;
    bmp.dpi = shape.dpi;
    bmp.topDown = shape.topDown;
    bmp.whiteFirst = shape.whiteFirst;
    std::vector<uint8_t> dib = NewMemoryBmp(bmp);
    for (int y = 0; y < shape.height; ++y) {
        uint8_t* row = MemoryBmpRow(dib, bmp, y);
        for (int x = 0; x < shape.width; ++x) {
            const auto pixel = VirtualWia::PagePixel(shape.page, shape.dataType, x, y);
            if (bmp.bits == 24) {
                std::memcpy(row + size_t(x) * 3, pixel.data(), 3);
            } else if (bmp.bits == 8) {
                row[x] = pixel[0];
            } else if ((pixel[0] == 255) != shape.whiteFirst) {
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return dib;
}

std::vector<uint8_t> WithFileHeader(const std::vector<uint8_t>& dib) {
    const uint32_t colours = uint32_t(dib[32]) | uint32_t(dib[33]) << 8;
    std::vector<uint8_t> file(14 + dib.size(), 0);
    std::copy(dib.begin(), dib.end(), file.begin() + 14);
    file[0] = 'B';
    file[1] = 'M';
    PutLE(file, 2, uint32_t(14 + dib.size()), 4);
    PutLE(file, 10, 14 + 40 + colours * 4, 4);
    return file;
}

struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegError*>(info->err)->escape, 1); }

// Plain C frames only between jpeg_create_compress and jpeg_destroy_compress.
bool EncodeJpeg(const TPageShape& shape, std::vector<uint8_t>& out) {
    const bool grey = shape.dataType != WIA_DATA_COLOR;
    const int components = grey ? 1 : 3;
    std::vector<uint8_t> pixels(size_t(shape.width) * size_t(shape.height) * size_t(components));
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x) {
            const auto pixel = VirtualWia::PagePixel(shape.page, shape.dataType, x, y);
            uint8_t* target = pixels.data() + (size_t(y) * size_t(shape.width) + size_t(x)) * size_t(components);
            if (grey)
                target[0] = pixel[0];
            else
                for (int c = 0; c < 3; ++c) target[c] = pixel[size_t(2 - c)];
        }
    jpeg_compress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.escape)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(shape.width);
    info.image_height = JDIMENSION(shape.height);
    info.input_components = components;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.density_unit = 1;
    info.X_density = UINT16(shape.dpi);
    info.Y_density = UINT16(shape.dpi);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels.data() + size_t(info.next_scanline) * size_t(shape.width) * size_t(components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

std::vector<uint8_t> DrawPage(const TPageShape& shape, const GUID& format) {
    if (format == WiaImgFmt_JPEG) {
        std::vector<uint8_t> jpeg;
        EncodeJpeg(shape, jpeg);
        return jpeg;
    }
    std::vector<uint8_t> dib = DrawDib(shape);
    return format == WiaImgFmt_BMP ? WithFileHeader(dib) : dib;
}

// ---- devices and items -----------------------------------------------------------

struct TDeviceState {
    TVirtualWiaDevice desc;
    TVirtualItem* root = nullptr;
    int feederLeft = 0;
    int pagesDrawn = 0;
    int pictures = 0;
    int syncsUntilEvent = -1;  // -1: no event scheduled
    ~TDeviceState();
    TVirtualItem* ImageItem() const;
};

// The program's service runs for hours: keep only the recent lines.
void Log(const std::string& line) {
    auto& log = Service().log;
    if (log.size() >= 4096) log.erase(log.begin(), log.begin() + 1024);
    log.push_back(line);
}

// Like a message posted to the user-interface thread: delivered by the
// next message processing, never inside the call that raised it.
void QueueEvent(const GUID& event, const std::string& deviceId) {
    for (const TRegistration& registration : Service().registrations) {
        if (!(registration.event == event)) continue;
        registration.callback->AddRef();
        Service().events.push_back({event, registration.callback, deviceId});
    }
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [] { WiaProcessEvents(); }, Qt::QueuedConnection);
}

class TVirtualItem final : public TServiceObject,
                           public IWiaItem,
                           public IWiaPropertyStorage,
                           public IWiaDataTransfer {
public:
    TVirtualItem(std::weak_ptr<TDeviceState> device, std::string name, LONG flags)
        : device_(std::move(device)), name_(std::move(name)), flags_(flags) {}
    ~TVirtualItem() override {
        for (TVirtualItem* child : children_) child->Release();
    }

    const std::string& Name() const { return name_; }
    LONG Flags() const { return flags_; }
    std::map<PROPID, TPropValue>& Properties() { return properties_; }
    std::vector<TVirtualItem*>& Children() { return children_; }
    void AddChild(TVirtualItem* child) { children_.push_back(child); }
    void SetRefusesQueries() { refusesQueries_ = true; }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        auto device = device_.lock();
        if (iid == IID_IUnknown)
            *object = static_cast<IWiaItem*>(this);
        else if (refusesQueries_)
            return E_NOINTERFACE;
        else if (iid == IID_IWiaItem)
            *object = static_cast<IWiaItem*>(this);
        else if (iid == IID_IWiaPropertyStorage && device && !device->desc.FailPropertyStorageQuery)
            *object = static_cast<IWiaPropertyStorage*>(this);
        else if (iid == IID_IWiaDataTransfer && (flags_ & WiaItemTypeImage) && device &&
                 !device->desc.FailDataTransferQuery)
            *object = static_cast<IWiaDataTransfer*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    SERVICE_REFCOUNT

    HRESULT GetItemType(LONG* flags) override {
        if (!flags) return E_POINTER;
        *flags = flags_;
        return S_OK;
    }

    HRESULT EnumChildItems(IEnumWiaItem** children) override {
        if (!children) return E_POINTER;
        *children = nullptr;
        if (!(flags_ & WiaItemTypeFolder)) return E_INVALIDARG;
        *children = new TItemEnum({children_.begin(), children_.end()});
        return S_OK;
    }

    HRESULT DeviceDlg(WiaWindowHandle parent, LONG flags, LONG intent, LONG* count, IWiaItem*** items) override;
    HRESULT DeviceCommand(LONG flags, const GUID* command, IWiaItem** item) override;

    HRESULT ReadMultiple(ULONG count, const PROPSPEC* specs, PROPVARIANT* values) override {
        if (!specs || !values) return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            auto found = properties_.find(specs[i].propid);
            if (found == properties_.end()) {
                values[i] = PROPVARIANT{};
                continue;
            }
            StoreValue(found->second, values[i]);
        }
        return S_OK;
    }

    HRESULT WriteMultiple(ULONG count, const PROPSPEC* specs, const PROPVARIANT* values, PROPID) override {
        if (!specs || !values) return E_POINTER;
        HRESULT result = S_OK;
        for (ULONG i = 0; i < count; ++i) {
            const bool accepted = Accepts(specs[i].propid, values[i]);
            Log("write " + name_ + " " + std::to_string(specs[i].propid) + "=" + ValueText(values[i]) +
                (accepted ? " ok" : " rejected"));
            if (!accepted) {
                result = E_INVALIDARG;
                continue;
            }
            TPropValue& stored = properties_[specs[i].propid];
            stored.vt = values[i].vt;
            if (values[i].vt == VT_CLSID)
                stored.guid = *values[i].puuid;
            else
                stored.number = values[i].lVal;
        }
        return result;
    }

    HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) override;

private:
    bool Accepts(PROPID id, const PROPVARIANT& value) const;
    LONG Number(PROPID id) const {
        auto found = properties_.find(id);
        return found == properties_.end() ? 0 : found->second.number;
    }

    std::weak_ptr<TDeviceState> device_;
    std::string name_;
    LONG flags_;
    std::map<PROPID, TPropValue> properties_;
    std::vector<TVirtualItem*> children_;
    bool refusesQueries_ = false;
};

TDeviceState::~TDeviceState() {
    if (root) root->Release();
}

TVirtualItem* TDeviceState::ImageItem() const {
    if (!root) return nullptr;
    for (TVirtualItem* child : root->Children())
        if (child->Flags() & WiaItemTypeImage) return child;
    return nullptr;
}

bool TVirtualItem::Accepts(PROPID id, const PROPVARIANT& value) const {
    auto device = device_.lock();
    if (!device) return false;
    const TVirtualWiaDevice& desc = device->desc;
    const bool number = value.vt == VT_I4 || value.vt == VT_UI4;
    const LONG v = value.lVal;
    if (flags_ & WiaItemTypeRoot) {
        if (desc.Kind == StiDeviceTypeDigitalCamera || !number) return false;
        if (id == WIA_DPS_DOCUMENT_HANDLING_SELECT)
            return (v == FEEDER && desc.HasFeeder) || (v == FLATBED && desc.HasFlatbed);
        return id == WIA_DPS_PAGES && v >= 0;
    }
    if (!(flags_ & WiaItemTypeImage)) return false;
    if (id == WIA_IPA_FORMAT)
        return value.vt == VT_CLSID && value.puuid &&
               (*value.puuid == WiaImgFmt_MEMORYBMP || *value.puuid == WiaImgFmt_BMP ||
                *value.puuid == WiaImgFmt_JPEG);
    if (!number) return false;
    switch (id) {
    case WIA_IPA_DATATYPE: return v == WIA_DATA_THRESHOLD || v == WIA_DATA_GRAYSCALE || v == WIA_DATA_COLOR;
    case WIA_IPA_TYMED: return v == TYMED_CALLBACK || (v == TYMED_MULTIPAGE_CALLBACK && desc.AcceptsMultipage);
    case WIA_IPS_XRES:
    case WIA_IPS_YRES: return v >= 25 && v <= 1200;
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS: return v >= 0;
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT: return v >= 1 && v <= 20000;
    default: return false;
    }
}

void SetImageProperties(TVirtualItem& item, const TVirtualWiaDevice& desc) {
    auto& p = item.Properties();
    p[WIA_IPA_DATATYPE].number = desc.DataType;
    p[WIA_IPS_XRES].number = desc.Dpi;
    p[WIA_IPS_YRES].number = desc.Dpi;
    p[WIA_IPS_XPOS].number = 0;
    p[WIA_IPS_YPOS].number = 0;
    p[WIA_IPS_XEXTENT].number = desc.XExtent;
    p[WIA_IPS_YEXTENT].number = desc.YExtent;
    p[WIA_IPA_TYMED].number = TYMED_CALLBACK;
    TPropValue format;
    format.vt = VT_CLSID;
    format.guid = desc.Format;
    p[WIA_IPA_FORMAT] = format;
}

TVirtualItem* NewPicture(const std::shared_ptr<TDeviceState>& device) {
    auto* picture = new TVirtualItem(device, "Root\\Picture" + std::to_string(++device->pictures),
                                     WiaItemTypeImage | WiaItemTypeFile);
    SetImageProperties(*picture, device->desc);
    return picture;
}

std::shared_ptr<TDeviceState> MakeDevice(const TVirtualWiaDevice& desc) {
    auto device = std::make_shared<TDeviceState>();
    device->desc = desc;
    device->feederLeft = desc.HasFeeder ? desc.FeederPages : 0;
    device->root = new TVirtualItem(device, "Root", WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice);
    if (desc.Kind == StiDeviceTypeDigitalCamera) {
        device->root->AddChild(NewPicture(device));
    } else if (desc.HasImageItem) {
        auto* scan = new TVirtualItem(device, "Root\\Scan", WiaItemTypeImage | WiaItemTypeFile);
        SetImageProperties(*scan, desc);
        device->root->AddChild(scan);
        auto& p = device->root->Properties();
        p[WIA_DPS_DOCUMENT_HANDLING_SELECT].number = desc.HasFlatbed ? FLATBED : FEEDER;
        p[WIA_DPS_PAGES].number = 1;
    } else {
        device->root->AddChild(new TVirtualItem(device, "Root\\Folder", WiaItemTypeFolder));
    }
    return device;
}

HRESULT TVirtualItem::DeviceDlg(WiaWindowHandle parent, LONG, LONG, LONG* count, IWiaItem*** items) {
    if (!count || !items) return E_POINTER;
    *count = 0;
    *items = nullptr;
    auto device = device_.lock();
    if (!device || !(flags_ & WiaItemTypeRoot)) return E_INVALIDARG;
    TVirtualItem* image = device->ImageItem();
    LONG dataType = image ? image->Number(WIA_IPA_DATATYPE) : WIA_DATA_COLOR;
    LONG dpi = image ? image->Number(WIA_IPS_XRES) : device->desc.Dpi;
    if (!WiaDialogs().AcquireSettings(parent, device->desc.Name, dataType, dpi)) return S_FALSE;
    std::vector<IWiaItem*> chosen;
    if (device->desc.FailDialogItemQuery) {
        auto* stale = new TVirtualItem(device_, "Root\\Stale", WiaItemTypeImage);
        stale->SetRefusesQueries();
        chosen.push_back(stale);
    }
    if (image) {
        // The user changes the resolution, not the scanned area.
        auto& p = image->Properties();
        const LONG oldDpi = std::max<LONG>(p[WIA_IPS_XRES].number, 1);
        p[WIA_IPS_XEXTENT].number = std::max<LONG>(1, p[WIA_IPS_XEXTENT].number * dpi / oldDpi);
        p[WIA_IPS_YEXTENT].number = std::max<LONG>(1, p[WIA_IPS_YEXTENT].number * dpi / oldDpi);
        p[WIA_IPA_DATATYPE].number = dataType;
        p[WIA_IPS_XRES].number = dpi;
        p[WIA_IPS_YRES].number = dpi;
        image->AddRef();
        chosen.push_back(image);
    }
    *items = static_cast<IWiaItem**>(CoTaskMemAlloc(sizeof(IWiaItem*) * chosen.size()));
    std::copy(chosen.begin(), chosen.end(), *items);
    *count = LONG(chosen.size());
    return S_OK;
}

HRESULT TVirtualItem::DeviceCommand(LONG, const GUID* command, IWiaItem** item) {
    if (!command || !item) return E_POINTER;
    *item = nullptr;
    auto device = device_.lock();
    if (!device) return WIA_ERROR_OFFLINE;
    const bool take = *command == WIA_CMD_TAKE_PICTURE;
    const bool sync = *command == WIA_CMD_SYNCHRONIZE;
    Log("command " + name_ + (take ? " TAKE_PICTURE" : sync ? " SYNCHRONIZE" : " other"));
    if (device->desc.Kind != StiDeviceTypeDigitalCamera || !(flags_ & WiaItemTypeRoot) || !(take || sync))
        return E_INVALIDARG;
    if (take) {
        if (device->desc.FailTakePicture) return E_FAIL;
        TVirtualItem* picture = NewPicture(device);
        children_.push_back(picture);
        picture->AddRef();
        *item = picture;
        device->syncsUntilEvent = device->desc.EventAfterSyncs;
    } else if (device->syncsUntilEvent > 0) {
        --device->syncsUntilEvent;
    }
    if (device->syncsUntilEvent == 0) {
        device->syncsUntilEvent = -1;
        QueueEvent(WIA_EVENT_ITEM_CREATED, device->desc.Id);
    }
    return S_OK;
}

HRESULT TVirtualItem::idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) {
    if (!info || info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO) || !callback) return E_INVALIDARG;
    auto device = device_.lock();
    if (!device) return WIA_ERROR_OFFLINE;
    const TVirtualWiaDevice& desc = device->desc;
    const auto& rootProps = device->root->Properties();
    auto handling = rootProps.find(WIA_DPS_DOCUMENT_HANDLING_SELECT);
    const bool feeder = handling != rootProps.end() && handling->second.number == FEEDER;
    int pages = 1;
    if (feeder) {
        if (desc.ReloadFeeder) device->feederLeft = desc.FeederPages;
        if (device->feederLeft == 0) {
            Log("transfer " + name_ + " paper empty");
            return WIA_ERROR_PAPER_EMPTY;
        }
        const LONG asked = rootProps.at(WIA_DPS_PAGES).number;
        pages = Number(WIA_IPA_TYMED) != TYMED_MULTIPAGE_CALLBACK ? 1
                : asked == 0                                   ? device->feederLeft
                                                               : std::min<int>(asked, device->feederLeft);
    }
    Log("transfer " + name_ + " " + std::to_string(pages));

    const GUID format = properties_.at(WIA_IPA_FORMAT).guid;
    TPageShape shape{0, Number(WIA_IPA_DATATYPE), Number(WIA_IPS_XEXTENT), Number(WIA_IPS_YEXTENT),
                     Number(WIA_IPS_XRES), desc.TopDown, desc.WhiteFirstPalette};
    std::vector<std::vector<uint8_t>> drawn;
    int64_t total = 0;
    for (int p = 0; p < pages; ++p) {
        shape.page = device->pagesDrawn + p;
        drawn.push_back(DrawPage(shape, format));
        if (desc.TruncatePageTo >= 0 && drawn.back().size() > size_t(desc.TruncatePageTo))
            drawn.back().resize(size_t(desc.TruncatePageTo));
        total += int64_t(drawn.back().size());
    }

    TBandSender sender(callback, total);
    auto finish = [&](HRESULT answer) {
        if (answer == S_FALSE) sender.Message(IT_MSG_TERMINATION);
        return answer;
    };
    // The buffer a client needs: the largest page.
    LONG bufferSize = 0;
    for (const auto& page : drawn) bufferSize = std::max(bufferSize, LONG(page.size()));
    HRESULT answer = sender.Header(format, bufferSize, pages);
    if (answer != S_OK) return finish(answer);
    for (int p = 0; p < pages; ++p) {
        if (p == desc.FailAfterPages) return WIA_ERROR_PAPER_JAM;
        if (desc.NewPage == TVirtualNewPage::Before && (answer = sender.Message(IT_MSG_NEW_PAGE)) != S_OK)
            return finish(answer);
        const std::vector<uint8_t>& bytes = drawn[size_t(p)];
        size_t offset = 0;
        for (size_t band = 0; offset < bytes.size(); ++band) {
            if (band > 0 && desc.StatusBetweenBands && (answer = sender.Message(IT_MSG_STATUS)) != S_OK)
                return finish(answer);
            const size_t wanted =
                desc.BandSizes.empty() ? bytes.size() : size_t(desc.BandSizes[band % desc.BandSizes.size()]);
            const size_t length = std::min(std::max<size_t>(wanted, 1), bytes.size() - offset);
            if ((answer = sender.Send(IT_MSG_DATA, LONG(offset), bytes, offset, length)) != S_OK)
                return finish(answer);
            offset += length;
        }
        ++device->pagesDrawn;
        if (feeder) --device->feederLeft;
        const bool newPageAfter = desc.NewPage == TVirtualNewPage::After ||
                                  (desc.NewPage == TVirtualNewPage::Between && p + 1 < pages);
        if (newPageAfter && (answer = sender.Message(IT_MSG_NEW_PAGE)) != S_OK) return finish(answer);
    }
    return sender.Message(IT_MSG_TERMINATION);
}

// ---- device information and the manager ------------------------------------

// What a device's information reports, for virtual and SANE devices alike.
struct TDevInfo {
    std::string id;
    std::string name;
    std::string vendor;
    std::string port;
    std::string driverVersion;
    LONG kind = StiDeviceTypeScanner;
    bool failRead = false;
};

TDevInfo InfoOf(const TVirtualWiaDevice& device) {
    return {device.Id, device.Name, "Leafmint", "virtual", "1.0", device.Kind, device.FailInfoRead};
}

TDevInfo InfoOf(const TSaneWiaDevice& device) {
    return {device.Id, device.Name, device.Vendor, device.Port, device.DriverVersion};
}

class TDevInfoStorage final : public TServiceObject, public IWiaPropertyStorage {
public:
    explicit TDevInfoStorage(TDevInfo info) : info_(std::move(info)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor<IWiaPropertyStorage>(this, iid, IID_IWiaPropertyStorage, object);
    }
    SERVICE_REFCOUNT
    HRESULT ReadMultiple(ULONG count, const PROPSPEC* specs, PROPVARIANT* values) override {
        if (!specs || !values) return E_POINTER;
        if (info_.failRead) return E_FAIL;
        for (ULONG i = 0; i < count; ++i) {
            TPropValue value;
            value.vt = VT_BSTR;
            switch (specs[i].propid) {
            case WIA_DIP_DEV_ID: value.text = info_.id; break;
            case WIA_DIP_DEV_NAME: value.text = info_.name; break;
            case WIA_DIP_VEND_DESC: value.text = info_.vendor; break;
            case WIA_DIP_PORT_NAME: value.text = info_.port; break;
            case WIA_DIP_SERVER_NAME: value.text = "local"; break;
            case WIA_DIP_DRIVER_VERSION: value.text = info_.driverVersion; break;
            case WIA_DIP_DEV_TYPE:
                value.vt = VT_I4;
                value.number = info_.kind << 16;
                break;
            default: value.vt = VT_EMPTY; break;
            }
            StoreValue(value, values[i]);
        }
        return S_OK;
    }
    HRESULT WriteMultiple(ULONG, const PROPSPEC*, const PROPVARIANT*, PROPID) override { return E_ACCESSDENIED; }

private:
    TDevInfo info_;
};

// The virtual devices as they are at each step, then SANE's as they were
// when the enumeration began.
class TDevInfoEnum final : public TServiceObject, public IEnumWIA_DEV_INFO {
public:
    TDevInfoEnum() : sane_(SaneWia::Devices()) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor<IEnumWIA_DEV_INFO>(this, iid, IID_IEnumWIA_DEV_INFO, object);
    }
    SERVICE_REFCOUNT
    HRESULT Next(ULONG count, IWiaPropertyStorage** elements, ULONG* fetched) override {
        if (!elements) return E_POINTER;
        ULONG given = 0;
        const auto& devices = Service().devices;
        for (; given < count && next_ < devices.size() + sane_.size(); ++next_)
            elements[given++] = new TDevInfoStorage(next_ < devices.size() ? InfoOf(devices[next_]->desc)
                                                                           : InfoOf(sane_[next_ - devices.size()]));
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<TSaneWiaDevice> sane_;
    size_t next_ = 0;
};

class TEventRegistration final : public TServiceObject, public IUnknown {
public:
    explicit TEventRegistration(int id) : id_(id) {}
    ~TEventRegistration() override {
        auto& list = Service().registrations;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->id == id_) {
                it->callback->Release();
                list.erase(it);
                break;
            }
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor<IUnknown>(this, iid, IID_IUnknown, object);
    }
    SERVICE_REFCOUNT

private:
    int id_;
};

class TDevMgr final : public TServiceObject, public IWiaDevMgr {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor<IWiaDevMgr>(this, iid, IID_IWiaDevMgr, object);
    }
    SERVICE_REFCOUNT

    HRESULT EnumDeviceInfo(LONG, IEnumWIA_DEV_INFO** devices) override {
        if (!devices) return E_POINTER;
        *devices = new TDevInfoEnum;
        return S_OK;
    }

    HRESULT CreateDevice(BSTR deviceId, IWiaItem** root) override {
        if (!root) return E_POINTER;
        *root = nullptr;
        const std::string id = Utf8FromBstr(deviceId);
        for (const auto& device : Service().devices) {
            if (device->desc.Id != id) continue;
            if (device->desc.FailCreateDevice) return WIA_ERROR_OFFLINE;
            device->root->AddRef();
            *root = device->root;
            return S_OK;
        }
        return SaneWia::CreateDevice(id, root);
    }

    HRESULT SelectDeviceDlgID(WiaWindowHandle parent, LONG, LONG, BSTR* deviceId) override {
        if (!deviceId) return E_POINTER;
        *deviceId = nullptr;
        std::vector<WiaDeviceChoice> choices;
        for (const auto& device : Service().devices) choices.push_back({device->desc.Id, device->desc.Name});
        for (const TSaneWiaDevice& device : SaneWia::Devices()) choices.push_back({device.Id, device.Name});
        if (choices.empty()) return WIA_S_NO_DEVICE_AVAILABLE;
        const int chosen = WiaDialogs().SelectDevice(parent, choices);
        if (chosen < 0 || size_t(chosen) >= choices.size()) return S_FALSE;
        *deviceId = BstrFromUtf8(choices[size_t(chosen)].id);
        return S_OK;
    }

    HRESULT RegisterEventCallbackInterface(LONG, BSTR, const GUID* eventGuid, IWiaEventCallback* callback,
                                           IUnknown** registration) override {
        if (!eventGuid || !callback || !registration) return E_POINTER;
        callback->AddRef();
        const int id = Service().nextRegistration++;
        Service().registrations.push_back({*eventGuid, callback, id});
        *registration = new TEventRegistration(id);
        return S_OK;
    }

    static constexpr HRESULT WIA_S_NO_DEVICE_AVAILABLE = MakeHResult(0x80210015);
};

TService& Service() {
    static TService service = [] {
        TService initial;
        TVirtualWiaDevice embedded;
        embedded.ReloadFeeder = true;
        initial.devices.push_back(MakeDevice(embedded));
        return initial;
    }();
    return service;
}

WiaDevMgrSource& InstalledSource() {
    static WiaDevMgrSource source;
    return source;
}

}  // namespace

void SetWiaDevMgrSource(WiaDevMgrSource source) { InstalledSource() = std::move(source); }

HRESULT WiaCreateInstance(REFCLSID clsid, DWORD context, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_WiaDevMgr) || !(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
    if (InstalledSource()) return InstalledSource()(iid, object);
    if (!Service().available) return REGDB_E_CLASSNOTREG;
    auto* manager = new TDevMgr;
    const HRESULT result = manager->QueryInterface(iid, object);
    manager->Release();
    return result;
}

void WiaProcessEvents() {
    auto& queue = Service().events;
    while (!queue.empty()) {
        TQueuedEvent event = queue.front();
        queue.pop_front();
        BSTR device = BstrFromUtf8(event.deviceId);
        ULONG eventType = 0;
        event.callback->ImageEventCallback(&event.event, nullptr, device, nullptr, 0, nullptr, &eventType, 0);
        SysFreeString(device);
        event.callback->Release();
    }
}

namespace VirtualWia {

void SetDevices(const std::vector<TVirtualWiaDevice>& devices) {
    Service().devices.clear();
    for (const TVirtualWiaDevice& desc : devices) Service().devices.push_back(MakeDevice(desc));
    Service().log.clear();
    SaneWia::SetListed(false);
}

void AddDevice(const TVirtualWiaDevice& device) { Service().devices.push_back(MakeDevice(device)); }

void SetServiceAvailable(bool available) { Service().available = available; }

const std::vector<std::string>& Log() { return Service().log; }
void ClearLog() { Service().log.clear(); }

LONG Property(int device, const std::string& item, PROPID id) {
    const auto& state = Service().devices.at(size_t(device));
    TVirtualItem* target = item.empty() ? state->root : nullptr;
    for (TVirtualItem* child : state->root->Children())
        if (child->Name() == item) target = child;
    if (!target) return -1;
    auto found = target->Properties().find(id);
    return found == target->Properties().end() ? -1 : found->second.number;
}

int FeederPagesLeft(int device) { return Service().devices.at(size_t(device))->feederLeft; }
int LiveObjects() { return ServiceLiveCount(); }
int PendingEvents() { return int(Service().events.size()); }

std::array<uint8_t, 3> PagePixel(int page, LONG dataType, int x, int y) {
    const uint8_t v = uint8_t(x * 73 + y * 151 + page * 199 + (x * y) % 17);
    if (dataType == WIA_DATA_THRESHOLD) {
        const uint8_t bw = v >= 128 ? 255 : 0;
        return {bw, bw, bw};
    }
    if (dataType == WIA_DATA_GRAYSCALE) return {v, v, v};
    return {v, uint8_t(v * 3 + y), uint8_t(x + page * 40)};
}

}  // namespace VirtualWia
