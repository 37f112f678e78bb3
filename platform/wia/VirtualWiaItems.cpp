// The virtual device's items: what each accepts, the device dialog, the
// camera's commands and the banded transfer of drawn pages.
#include "platform/wia/VirtualWiaService.h"

#include "platform/wia/VirtualWiaPages.h"
#include "platform/wia/WiaPages.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMetaObject>

namespace VirtualWiaService {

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
    // Overwrites what out held without freeing it, so it must own nothing on entry. A CLSID or
    // BSTR stored here becomes the caller's to free.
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

// The program's service runs for hours: keep only the recent lines.
void Log(const std::string& line) {
    auto& log = Service().log;
    // At 4096 lines the oldest 1024 go at once, leaving 3072, so the costly shift happens once per
    // 1024 lines instead of at each one.
    if (log.size() >= 4096) log.erase(log.begin(), log.begin() + 1024);
    log.push_back(line);
}

// Like a message posted to the user-interface thread: delivered by the
// next message processing, never inside the call that raised it.
void QueueEvent(const GUID& event, const std::string& deviceId) {
    // One entry per matching registration, each with its own reference, so a callback unregistered
    // before delivery is still alive when it is called.
    for (const TRegistration& registration : Service().registrations) {
        if (!(registration.event == event)) continue;
        registration.callback->AddRef();
        Service().events.push_back({event, registration.callback, deviceId});
    }
    // Several queued calls do no harm: the first empties the queue and the rest find nothing.
    // Without a Qt application the events wait until WiaProcessEvents is called directly.
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [] { WiaProcessEvents(); }, Qt::QueuedConnection);
}

TDeviceState::~TDeviceState() {
    // Drops the device's own reference. Items a client still holds then fail to lock device_ and
    // refuse their calls.
    if (root) root->Release();
}

// The pointer is borrowed: a caller that hands it on must AddRef it, as DeviceDlg does. For a
// camera this is the first picture in the list, not the latest.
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
    // Read before the type is known, but used only after the number test. An unsigned value above
    // 2147483647 shows up negative here and fails the checks below.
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
    // The largest colour page, 20000 by 20000 at three bytes a pixel, has 1,200,000,000 bytes of
    // pixels, which still fits the LONG sizes and offsets of a transfer.
    case WIA_IPS_YEXTENT: return v >= 1 && v <= 20000;
    default: return false;
    }
}

// Writes the properties directly, past Accepts, so a description may start with a format or
// resolution that a client could not write.
static void SetImageProperties(TVirtualItem& item, const TVirtualWiaDevice& desc) {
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

static TVirtualItem* NewPicture(const std::shared_ptr<TDeviceState>& device) {
    auto* picture = new TVirtualItem(device, "Root\\Picture" + std::to_string(++device->pictures),
                                     WiaItemTypeImage | WiaItemTypeFile);
    SetImageProperties(*picture, device->desc);
    return picture;
}

std::shared_ptr<TDeviceState> MakeDevice(const TVirtualWiaDevice& desc) {
    // The shared pointer must exist before the root is made, since items keep a link to the device
    // that they lock on use.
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
        // Not set for cameras or folder-only devices, so the transfer has to look the handling up
        // with find. Without a flatbed the feeder is preset.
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
    // The dialog changes dataType and dpi in place. A cancel returns S_FALSE with count 0 and
    // items null, and the item's properties stay as they were.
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
        // At least 1, as it is divided by below. Going from 50 to 200 dpi turns 425 by 550 pixels
        // into 1700 by 2200. Multiplying first keeps the fraction: at 75 dpi 425 becomes 637,
        // where 75 / 50 taken first would leave it at 425.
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
    // The array takes over the references in chosen; the caller releases the items and frees the
    // array.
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
        // With EventAfterSyncs 0 the test below queues the event within this command; with 2, two
        // SYNCHRONIZE commands count it down to 0 first. The -1 set there marks that nothing is
        // pending, so further synchronise commands raise no second event.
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
        // With 3 sheets left, a multipage transfer sends 3 pages when asked for 0 or 5 and 2 when
        // asked for 2. With another TYMED it sends one page, whatever was asked.
        pages = Number(WIA_IPA_TYMED) != TYMED_MULTIPAGE_CALLBACK ? 1
                : asked == 0                                   ? device->feederLeft
                                                               : std::min<int>(asked, device->feederLeft);
    }
    Log("transfer " + name_ + " " + std::to_string(pages));

    const GUID format = properties_.at(WIA_IPA_FORMAT).guid;
    TPageShape shape{0, Number(WIA_IPA_DATATYPE), Number(WIA_IPS_XEXTENT), Number(WIA_IPS_YEXTENT),
                     Number(WIA_IPS_XRES), desc.TopDown, desc.WhiteFirstPalette};
    // Pages are drawn in full before the first message, because the sender needs the total size
    // and the header the largest page. Numbers go on from pagesDrawn, so a page not completely
    // sent is drawn again under the same number next time.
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
    // S_FALSE from the callback is the client's cancel and is still followed by a termination
    // message; an error is returned without one.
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
        // With 2 and three pages, two pages go out whole and the jam replaces the third, with no
        // termination message. The default -1 matches no page.
        if (p == desc.FailAfterPages) return WIA_ERROR_PAPER_JAM;
        if (desc.NewPage == TVirtualNewPage::Before && (answer = sender.Message(IT_MSG_NEW_PAGE)) != S_OK)
            return finish(answer);
        const std::vector<uint8_t>& bytes = drawn[size_t(p)];
        size_t offset = 0;
        for (size_t band = 0; offset < bytes.size(); ++band) {
            if (band > 0 && desc.StatusBetweenBands && (answer = sender.Message(IT_MSG_STATUS)) != S_OK)
                return finish(answer);
            // Sizes are cycled from the start for each page: {100, 50} cuts 320 bytes into 100,
            // 50, 100, 50 and 20. A size of 0 is raised to 1, or the loop would not advance.
            const size_t wanted =
                desc.BandSizes.empty() ? bytes.size() : size_t(desc.BandSizes[band % desc.BandSizes.size()]);
            const size_t length = std::min(std::max<size_t>(wanted, 1), bytes.size() - offset);
            if ((answer = sender.Send(IT_MSG_DATA, LONG(offset), bytes, offset, length)) != S_OK)
                return finish(answer);
            offset += length;
        }
        // Counted once the page's bands are through, so a cancel in mid-page leaves the sheet in
        // the feeder, while one at the new-page message below does not.
        ++device->pagesDrawn;
        if (feeder) --device->feederLeft;
        // For three pages After sends three messages and Between two, after the first and second.
        const bool newPageAfter = desc.NewPage == TVirtualNewPage::After ||
                                  (desc.NewPage == TVirtualNewPage::Between && p + 1 < pages);
        if (newPageAfter && (answer = sender.Message(IT_MSG_NEW_PAGE)) != S_OK) return finish(answer);
    }
    return sender.Message(IT_MSG_TERMINATION);
}

}  // namespace VirtualWiaService
