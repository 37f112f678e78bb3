/*
 * Talks to WIA scanners and cameras and turns their banded transfers into decoded bitmaps. Opening
 * a device builds a tree of items under RootItem, which property writes and transfers search for
 * an image item when the caller names none. A transfer settles on one item, writes its medium and
 * format, and then receives bands through a data callback that gathers them, puts them in place
 * and passes each finished page to the decoder, from where the bitmap goes to PageCallback. Device
 * events arrive separately and leave their kind in LastEvent, which the picture-taking road clears
 * and then waits on. COM references are held by hand or in a scope holder, and the client drops
 * its own before it shuts OLE down.
 */
#include "acquire/ivwia.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <QWidget>

#include "platform/imvane/BmpCodec.h"
#include "platform/imvane/JpegReader.h"
#include "platform/vcl/AtomicFile.h"

namespace {

// Holds one COM reference and releases it when the scope ends.
template <class T>
class TComRef {
public:
    TComRef() = default;
    // Takes over the reference the caller already has, without an AddRef. A borrowed pointer needs
    // its own AddRef, or the release at the scope's end takes away someone else's reference.
    explicit TComRef(T* object) : object_(object) {}
    ~TComRef() { Reset(); }
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Releases what is held before giving out the slot, so a call that fails without writing
    // leaves it null and an old reference is not leaked by the overwrite.
    T** Out() {
        Reset();
        return &object_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    // Gives the reference up without releasing it; whoever receives the pointer must release it.
    T* Detach() { return std::exchange(object_, nullptr); }
    void Reset() {
        if (object_) object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// The bytes of one page as a read-only stream for the decoders.
class TBytesStream final : public TStream {
public:
    // The bytes are borrowed, not copied, so they must outlive the stream.
    TBytesStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Reads stop at the end: with 100 bytes and position 90, a request for 20 gives 10. A
        // position past the end makes the difference negative, which the clamp turns into 0, as it
        // does a negative count.
        const int64_t n = std::clamp<int64_t>(size_ - position_, 0, std::max<int64_t>(count, 0));
        if (n > 0) std::memcpy(buffer, data_ + position_, size_t(n));
        position_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
        // A seek before the start lands on 0. A seek past the end is kept as it is, and reads from
        // there give 0 bytes.
        position_ = std::max<int64_t>(0, base + offset);
        return position_;
    }
    void SetSize(int64_t) override { throw EStreamError("The page data cannot be changed"); }
    int64_t Size() override { return size_; }

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t position_ = 0;
};

// A property of any other type, or a null narrow string, reads as empty text, so a device with an
// odd property still gets its list entry.
std::string TextOf(const PROPVARIANT& value) {
    if (value.vt == VT_BSTR) return Utf8FromBstr(value.bstrVal);
    if (value.vt == VT_LPSTR && value.pszVal) return value.pszVal;
    return {};
}

// The device kind stands in the high 16 bits and a subtype in the low ones: 0x00020001 shifts down
// to 2, the digital camera kind, and gives 1. A value that is not a 32-bit integer counts as a
// scanner.
uint8_t DevTypeOf(const PROPVARIANT& value) {
    if (value.vt != VT_I4 && value.vt != VT_UI4) return 0;
    switch ((value.ulVal >> 16) & 0xFFFF) {
    case StiDeviceTypeDigitalCamera: return 1;
    case StiDeviceTypeStreamingVideo: return 2;
    default: return 0;
    }
}

LONG ItemFlags(IWiaItem* item) {
    LONG flags = 0;
    // An item whose type cannot be read gets no flags, so the searches neither pick it nor go down
    // into it.
    if (FAILED(item->GetItemType(&flags))) flags = 0;
    return flags;
}

// The index into this table is also the slot in eventCallbacks_ and EventRegistrations.
const GUID* const kEvents[3] = {&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED, &WIA_EVENT_TREE_UPDATED};

}  // namespace

// ---- items -------------------------------------------------------------------

TIVWiaItem::~TIVWiaItem() {
    // The children are released before their parent. Left to the member's own destruction they
    // would go after the parent's Release, since members are destroyed once this body has ended.
    SubItems.clear();
    if (WiaItem) WiaItem->Release();
}

// ---- event callback ----------------------------------------------------------

HRESULT TWiaEventCallBack::QueryInterface(REFIID iid, void** object) {
    return QueryFor<IWiaEventCallback>(this, iid, IID_IWiaEventCallback, object);
}

HRESULT TWiaEventCallBack::ImageEventCallback(const GUID* eventGuid, BSTR, BSTR, BSTR, DWORD, BSTR, ULONG*, ULONG) {
    // Client is null once the client has been destroyed, while the service may still hold this
    // object and deliver a late event.
    if (!Client || !eventGuid) return S_OK;
    uint8_t kind;
    if (*eventGuid == WIA_EVENT_TREE_UPDATED)
        kind = 1;
    else if (*eventGuid == WIA_EVENT_ITEM_CREATED)
        kind = 2;
    else if (*eventGuid == WIA_EVENT_ITEM_DELETED)
        kind = 3;
    else
        return S_OK;
    // The kind is stored before the notification, so a handler already sees it. TakePicture polls
    // the same field to end its wait.
    Client->LastEvent = kind;
    Client->FireWiaItemsChanged();
    return S_OK;
}

// ---- client ------------------------------------------------------------------

TIVWia::TIVWia(QObject* owner) : OwnerComponent(owner) {
    // Remembered so that the destructor calls OleUninitialize exactly when this call succeeded.
    // S_FALSE, for a thread where OLE was already running, is a success too and needs its matching
    // call.
    OleStarted = SUCCEEDED(OleInitialize(nullptr));
    if (FAILED(WiaCreateInstance(CLSID_WiaDevMgr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr,
                                 reinterpret_cast<void**>(&DeviceManager))))
        DeviceManager = nullptr;
    // Without a device manager the object still exists, and its operations fail on their own
    // checks of DeviceManager or RootItem.
    if (!DeviceManager) return;
    for (size_t i = 0; i < 3; ++i) {
        eventCallbacks_[i] = new TWiaEventCallBack(this);
        // The null device name asks for the events of any device. A registration that fails leaves
        // its slot null, which the destructor skips.
        DeviceManager->RegisterEventCallbackInterface(0, nullptr, kEvents[i], eventCallbacks_[i],
                                                      &EventRegistrations[i]);
    }
}

TIVWia::~TIVWia() {
    // Events the service queued before now must not reach this object.
    for (TWiaEventCallBack*& callback : eventCallbacks_) {
        if (!callback) continue;
        // The link is cut before the release, because the service may keep the callback alive
        // longer than this client.
        callback->Client = nullptr;
        callback->Release();
        callback = nullptr;
    }
    for (IUnknown*& registration : EventRegistrations) {
        if (registration) registration->Release();
        registration = nullptr;
    }
    if (DeviceManager) DeviceManager->Release();
    DeviceManager = nullptr;
    ClearWiaDeviceList();
    // The items are released here by hand, since as a member RootItem would be destroyed after
    // OleUninitialize, when its COM references may no longer be used.
    RootItem.reset();
    if (OleStarted) OleUninitialize();
}

void TIVWia::ClearWiaDeviceList() { DeviceList.clear(); }

void TIVWia::ListWiaDevices() {
    if (!DeviceManager) return;
    TComRef<IEnumWIA_DEV_INFO> devices;
    if (FAILED(DeviceManager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, devices.Out())) || !devices ||
        FAILED(devices->Reset()))
        return;
    // Cleared only once the enumeration has started, so a failure above leaves the earlier list
    // standing. Pointers given out by WiaDeviceAt end here.
    ClearWiaDeviceList();
    // The order of these ids is the order in which values is read below; the two must change
    // together.
    static const PROPID ids[7] = {WIA_DIP_DEV_ID,         WIA_DIP_DEV_NAME,  WIA_DIP_DEV_TYPE,   WIA_DIP_DRIVER_VERSION,
                                  WIA_DIP_PORT_NAME,      WIA_DIP_SERVER_NAME, WIA_DIP_VEND_DESC};
    PROPSPEC specs[7];
    for (int i = 0; i < 7; ++i) specs[i].propid = ids[i];
    for (;;) {
        TComRef<IWiaPropertyStorage> storage;
        ULONG fetched = 0;
        if (devices->Next(1, storage.Out(), &fetched) != S_OK || fetched != 1 || !storage) break;
        PROPVARIANT values[7];
        // A device whose properties cannot be read is left out, and the enumeration goes on with
        // the next one.
        if (SUCCEEDED(storage->ReadMultiple(7, specs, values))) {
            auto info = std::make_unique<TIVWiaDeviceInfo>();
            info->DevID = TextOf(values[0]);
            info->DevName = TextOf(values[1]);
            info->DevType = DevTypeOf(values[2]);
            info->DriverVersion = TextOf(values[3]);
            info->PortName = TextOf(values[4]);
            info->ServerName = TextOf(values[5]);
            info->VendorDesc = TextOf(values[6]);
            DeviceList.push_back(std::move(info));
        }
        FreePropVariantArray(7, values);
    }
}

int TIVWia::WiaDeviceCount() {
    // Counting has a side effect: with no device open, device 0 is opened first, which also fills
    // an empty list.
    EnsureWiaDeviceOpen();
    if (DeviceList.empty()) ListWiaDevices();
    return int(DeviceList.size());
}

// The pointer belongs to the list and is good until the list is next cleared or filled again.
TIVWiaDeviceInfo* TIVWia::WiaDeviceAt(int index) {
    if (DeviceList.empty()) ListWiaDevices();
    if (index < 0 || index >= int(DeviceList.size())) return nullptr;
    return DeviceList[size_t(index)].get();
}

void TIVWia::EnsureWiaDeviceOpen() {
    // The result is dropped on purpose of brevity for callers: they look at RootItem afterwards,
    // or at the item search, which finds nothing without it.
    if (!RootItem) OpenWiaDevice(0);
}

bool TIVWia::OpenWiaDevice(int index) {
    if (!DeviceManager) return false;
    // The old device is let go before the new one is tried, so a failure below leaves no device
    // open, though CurrentDeviceIndex already names the one asked for.
    RootItem.reset();
    CurrentDeviceIndex = index;
    TIVWiaDeviceInfo* info = WiaDeviceAt(index);
    if (!info) return false;
    auto root = std::make_unique<TIVWiaItem>();
    BSTR id = BstrFromUtf8(info->DevID);
    // The reference is written straight into the new item, which releases it if the next check
    // gives up.
    const HRESULT created = DeviceManager->CreateDevice(id, &root->WiaItem);
    SysFreeString(id);
    if (FAILED(created) || !root->WiaItem) return false;
    // Cameras take a picture before the transfer; for other kinds RunWiaTransfer looks for an
    // existing item.
    CommandBeforeTransfer = info->DevType == 1;
    RootItem = std::move(root);
    BuildWiaItemTree(RootItem.get());
    return true;
}

TIVWiaItemTypeSet TIVWia::MapWiaItemFlags(LONG flags) {
    static const uint32_t constants[21] = {0,      0x1,    0x2,    0x4,    0x8,     0x10,       0x20,
                                           0x40,   0x80,   0x100,  0x200,  0x400,   0x800,      0x1000,
                                           0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x80000000, 0x8003FFFF};
    TIVWiaItemTypeSet set;
    // Member i of the set answers for constant i. Flags of 0x3 set members 1 and 2, image and
    // file, and also 20, because the last constant covers them both. Member 0 stays clear, as
    // nothing shares a bit with 0.
    for (size_t i = 0; i < 21; ++i) set[i] = (uint32_t(flags) & constants[i]) != 0;
    return set;
}

// Children are appended to what SubItems already holds, so a caller that rebuilds a tree must
// clear the list first, as RefreshWiaItemTree does.
void TIVWia::BuildWiaItemTree(TIVWiaItem* item) {
    if (!item || !item->WiaItem) return;
    item->TypeSet = MapWiaItemFlags(ItemFlags(item->WiaItem));
    TComRef<IEnumWiaItem> children;
    if (FAILED(item->WiaItem->EnumChildItems(children.Out())) || !children) return;
    for (;;) {
        IWiaItem* child = nullptr;
        ULONG fetched = 0;
        if (children->Next(1, &child, &fetched) != S_OK || fetched != 1 || !child) {
            if (child) child->Release();
            break;
        }
        // The new item takes over the reference that Next returned, so child is not released here.
        auto sub = std::make_unique<TIVWiaItem>(child);
        const LONG flags = ItemFlags(child);
        // Set here because the recursive call, which would set it too, is made for folders alone.
        sub->TypeSet = MapWiaItemFlags(flags);
        if (flags & WiaItemTypeFolder) BuildWiaItemTree(sub.get());
        item->SubItems.push_back(std::move(sub));
    }
}

void TIVWia::RefreshWiaItemTree() {
    if (!RootItem) return;
    // This destroys the items below the root, so a TIVWiaItem pointer into the old tree must not
    // be used after a refresh.
    RootItem->SubItems.clear();
    BuildWiaItemTree(RootItem.get());
}

TIVWiaItem* TIVWia::FirstImageItem(TIVWiaItem* item) {
    if (!item) return nullptr;
    // The image test comes before the folder test, so an image item that has children is returned
    // itself. An item that is neither ends its branch.
    if (item->TypeSet[ivwImage]) return item;
    if (!item->TypeSet[ivwFolder]) return nullptr;
    for (auto& sub : item->SubItems)
        if (TIVWiaItem* found = FirstImageItem(sub.get())) return found;
    return nullptr;
}

TIVWiaItem* TIVWia::LastImageItem(TIVWiaItem* item) {
    if (!item) return nullptr;
    if (item->TypeSet[ivwImage]) return item;
    if (!item->TypeSet[ivwFolder]) return nullptr;
    // The walk runs backwards at each level: for a folder holding A and a subfolder with B and C,
    // the answer is C, where FirstImageItem gives A.
    for (auto sub = item->SubItems.rbegin(); sub != item->SubItems.rend(); ++sub)
        if (TIVWiaItem* found = LastImageItem(sub->get())) return found;
    return nullptr;
}

bool TIVWia::ResolveTransferItem(TIVWiaItem*& item, bool last) {
    // An item given by the caller is kept unchecked, and the tree is searched only for a null one.
    // With no device open the search gets null and finds nothing.
    if (!item) item = last ? LastImageItem(RootItem.get()) : FirstImageItem(RootItem.get());
    return item != nullptr;
}

bool TIVWia::PickWiaDeviceDialog() {
    if (!DeviceManager) return false;
    // The open device is closed before the dialog shows, so a cancelled dialog leaves none open,
    // and a later EnsureWiaDeviceOpen goes to device 0.
    RootItem.reset();
    BSTR chosen = nullptr;
    const HRESULT answer = DeviceManager->SelectDeviceDlgID(FindOwnerWindowHandle(OwnerComponent), 0,
                                                            WIA_SELECT_DEVICE_NODEFAULT, &chosen);
    const std::string id = Utf8FromBstr(chosen);
    SysFreeString(chosen);
    // A cancelled dialog answers S_FALSE, which SUCCEEDED would let through. The string was copied
    // and freed above, so this road leaks nothing.
    if (answer != S_OK) return false;
    // A device plugged in after the list was filled is found on a second look.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first round uses the list as it stands, filling it if empty; the second always lists
        // afresh.
        if (DeviceList.empty() || attempt == 1) ListWiaDevices();
        for (size_t i = 0; i < DeviceList.size(); ++i)
            if (DeviceList[i]->DevID == id) return OpenWiaDevice(int(i));
    }
    return false;
}

bool TIVWia::RunWiaDeviceDialog(bool singleImage) {
    if (!DeviceManager) return false;
    EnsureWiaDeviceOpen();
    if (!RootItem) return false;
    // From here the root's children are the items picked in the dialog, so a later transfer
    // without an item takes the first image among them. A cancelled dialog leaves the root without
    // children until a refresh.
    RootItem->SubItems.clear();
    LONG count = 0;
    IWiaItem** items = nullptr;
    const HRESULT answer =
        RootItem->WiaItem->DeviceDlg(FindOwnerWindowHandle(OwnerComponent),
                                     singleImage ? WIA_DEVICE_DIALOG_SINGLE_IMAGE : 0, 0, &count, &items);
    // The loop runs whatever the answer was, because each returned item must be released even when
    // it is not kept.
    for (LONG i = 0; items && i < count; ++i) {
        if (!items[i]) continue;
        IWiaItem* item = nullptr;
        // QueryInterface adds a reference of its own, which the new tree item takes over; the
        // array's reference is released separately at the end of the round.
        if (answer == S_OK && SUCCEEDED(items[i]->QueryInterface(IID_IWiaItem, reinterpret_cast<void**>(&item))) &&
            item) {
            auto sub = std::make_unique<TIVWiaItem>(item);
            const LONG flags = ItemFlags(item);
            sub->TypeSet = MapWiaItemFlags(flags);
            if (flags & WiaItemTypeFolder) BuildWiaItemTree(sub.get());
            RootItem->SubItems.push_back(std::move(sub));
        }
        items[i]->Release();
    }
    // The array itself is a second allocation, apart from the items in it, and the caller has to
    // free it.
    if (items) CoTaskMemFree(items);
    return answer == S_OK;
}

// ---- properties ------------------------------------------------------------------

bool TIVWia::WriteWiaDeviceProperty(PROPID id, int32_t value) {
    if (!RootItem) OpenWiaDevice(0);
    // The root is passed explicitly, since a null item would send the value to the first image
    // item instead of the device.
    return RootItem && WriteWiaItemProperty(id, value, RootItem.get());
}

bool TIVWia::WriteWiaDeviceProperty(PROPID id, const TIVWiaValue& value) {
    if (const int32_t* given = std::get_if<int32_t>(&value)) return WriteWiaDeviceProperty(id, *given);
    // Text converts as a decimal number; anything else is not written.
    const std::string* narrow = std::get_if<std::string>(&value);
    // The value is wide text here: the integer has returned above and narrow is null, so std::get
    // cannot throw.
    const std::string text = narrow ? *narrow : Utf8FromUtf16(std::get<std::u16string>(value));
    int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number: "300" is written as 300, while "300 dpi", "+300", an
    // empty text and a number beyond 32 bits are refused.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    return WriteWiaDeviceProperty(id, number);
}

bool TIVWia::WriteWiaItemProperty(PROPID id, int32_t value, TIVWiaItem* item) {
    // The explicit wrapping picks the overload that takes a TIVWiaValue; a bare integer would call
    // this one again without end.
    return WriteWiaItemProperty(id, TIVWiaValue(value), item);
}

bool TIVWia::WriteWiaItemProperty(PROPID id, const TIVWiaValue& value, TIVWiaItem* item) {
    EnsureWiaDeviceOpen();
    if (!ResolveTransferItem(item, false)) return false;
    return WriteItemPropertyValue(id, value, item->WiaItem);
}

bool TIVWia::WriteItemPropertyValue(PROPID id, const TIVWiaValue& value, IWiaItem* item) {
    if (!item) return false;
    TComRef<IWiaPropertyStorage> storage;
    if (FAILED(item->QueryInterface(IID_IWiaPropertyStorage, storage.OutVoid())) || !storage) return false;
    PROPSPEC spec;
    spec.propid = id;
    PROPVARIANT variant;
    ToPropVariant(value, variant);
    const HRESULT written = storage->WriteMultiple(1, &spec, &variant, 0);
    // Frees the text or GUID that ToPropVariant allocated, whether or not the write succeeded.
    ClearPropVariant(variant);
    // S_FALSE counts as not written, so RunWiaTransfer can fall back to another medium.
    return written == S_OK;
}

// The caller must clear the result with ClearPropVariant. Memory comes from the COM task allocator
// or as a BSTR because PropVariantClear frees it by the type in vt. Whatever out held before is
// overwritten, not freed.
void TIVWia::ToPropVariant(const TIVWiaValue& value, PROPVARIANT& out) {
    out = PROPVARIANT{};
    if (const int32_t* number = std::get_if<int32_t>(&value)) {
        out.vt = VT_I4;
        out.lVal = *number;
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        // Text that begins with a GUID's 38 characters names a class.
        GUID guid;
        // Two braces, 32 hex digits and four hyphens make the 38 characters. Text after them is
        // ignored, and text that does not parse as a GUID is written as a plain string.
        if (text->size() >= 38 && GuidFromString(std::string_view(*text).substr(0, 38), guid)) {
            out.vt = VT_CLSID;
            out.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            *out.puuid = guid;
        } else {
            out.vt = VT_LPSTR;
            out.pszVal = static_cast<char*>(CoTaskMemAlloc(text->size() + 1));
            std::memcpy(out.pszVal, text->c_str(), text->size() + 1);
        }
    } else {
        const std::u16string& wide = std::get<std::u16string>(value);
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocStringLen(wide.data(), uint32_t(wide.size()));
    }
}

void TIVWia::ClearPropVariant(PROPVARIANT& value) { PropVariantClear(&value); }

void TIVWia::FireWiaItemsChanged() {
    if (ItemsChangedCallback) ItemsChangedCallback();
}

// ---- banded transfer -----------------------------------------------------------

IWiaItem* TIVWia::TakePicture() {
    // The wait lets the program's events in, and one of them may close the
    // device or open another: the device is checked after every wait.
    TComRef<IWiaItem> root(RootItem->WiaItem);
    // The holder does not add a reference itself. This one keeps the device object alive if an
    // event closes the device during the wait, and keeps its address from being reused, which the
    // comparison below relies on.
    root->AddRef();
    const auto deviceStillOpen = [this, &root] { return RootItem && RootItem->WiaItem == root.Get(); };
    TComRef<IWiaItem> picture;
    // Cleared before the command, so an event that comes while the command runs is still seen by
    // the loop.
    LastEvent = 0;
    if (FAILED(root->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, picture.Out()))) return nullptr;
    // The item event arrives through the message queue, so the wait lets it in.
    for (int tries = 0; tries < 50 && LastEvent == 0; ++tries) {
        TComRef<IWiaItem> synced;
        root->DeviceCommand(0, &WIA_CMD_SYNCHRONIZE, synced.Out());
        // A picture returned by the synchronizing replaces the one held. The right side runs
        // first, so the reference has left synced before Out releases the old picture.
        if (synced) *picture.Out() = synced.Detach();
        if (LastEvent != 0) break;
        // At 100 ms a round, 50 rounds wait about five seconds. Running out of rounds is not a
        // failure: the refreshed tree is searched all the same.
        if (!WiaWait(100) || !deviceStillOpen()) return nullptr;
    }
    RefreshWiaItemTree();
    TIVWiaItem* newest = nullptr;
    // When the commands returned no item, the last image item of the fresh tree is taken for the
    // new picture. The tree keeps its own reference, hence the AddRef.
    if (!picture && ResolveTransferItem(newest, true)) {
        newest->WiaItem->AddRef();
        *picture.Out() = newest->WiaItem;
    }
    // The reference passes to the caller; it is null when the tree holds no image item either.
    return picture.Detach();
}

bool TIVWia::RunWiaTransfer(TIVWiaItem* item, bool multipage) {
    if (!DeviceManager) return false;
    EnsureWiaDeviceOpen();
    if (!RootItem) return false;
    // The final item is chosen before its medium is written.
    TComRef<IWiaItem> transfer;
    if (CommandBeforeTransfer) {
        *transfer.Out() = TakePicture();
        // The item argument plays no part on this road, and TakePicture's refresh may have
        // destroyed the tree entry it points to.
        if (!transfer) return false;
    } else {
        if (!ResolveTransferItem(item, false)) return false;
        // A reference of its own keeps the item alive through the transfer, even if a callback
        // rebuilds the tree or closes the device.
        item->WiaItem->AddRef();
        *transfer.Out() = item->WiaItem;
    }
    // The multi-page medium is tried first when asked for. A device that refuses it, or a
    // single-page request, gets the plain callback medium.
    if (!multipage || !WriteItemPropertyValue(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, transfer.Get()))
        WriteItemPropertyValue(WIA_IPA_TYMED, TYMED_CALLBACK, transfer.Get());
    // The GUID travels as text, which ToPropVariant turns back into a class id. A refusal is
    // ignored, because HandleWiaPage goes by the format named in the page's header and not by the
    // one requested.
    if (PageEncoding == 1) WriteItemPropertyValue(WIA_IPA_FORMAT, GuidToText(WiaImgFmt_MEMORYBMP), transfer.Get());
    if (PageEncoding == 2) WriteItemPropertyValue(WIA_IPA_FORMAT, GuidToText(WiaImgFmt_JPEG), transfer.Get());
    TComRef<IWiaDataTransfer> data;
    if (FAILED(transfer->QueryInterface(IID_IWiaDataTransfer, data.OutVoid())) || !data) return false;

    TComRef<TWiaDataCallBack> callback(new TWiaDataCallBack(
        [this](const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* bytes, int size) {
            return HandleWiaPage(*this, header, bytes, size);
        },
        ProgressCallback));
    WIA_DATA_TRANSFER_INFO info;
    info.ulSize = sizeof info;
    const HRESULT result = data->idtGetBandedData(&info, callback.Get());
    // An exception from a page or progress handler was stored inside the callback, since it must
    // not pass through COM frames, and it continues from here.
    if (callback->Failure()) std::rethrow_exception(callback->Failure());
    // A stopped transfer does not give S_OK. A page that failed makes the result false even if the
    // transfer itself reports success.
    return result == S_OK && !callback->PageFailed();
}

HRESULT TWiaDataCallBack::QueryInterface(REFIID iid, void** object) {
    return QueryFor<IWiaDataCallback>(this, iid, IID_IWiaDataCallback, object);
}

// Gives the page's memory back as well as its contents, since a page may be very large. Header is
// kept, so a following page that brings no header of its own is still decoded by the last one.
void TWiaDataCallBack::DropPage() {
    PageBuffer.clear();
    PageBuffer.shrink_to_fit();
    PageBufferSize = 0;
    PagePending = false;
    bands_.clear();
    bands_.shrink_to_fit();
    offsetsDiffer_ = false;
}

bool TWiaDataCallBack::AppendBand(LONG offset, LONG length, const BYTE* buffer) {
    // An empty band is no error: it adds nothing and does not make a page pending.
    if (!buffer || length <= 0) return true;
    // The records of the runs count too, so a flood of tiny scattered bands also meets the cap.
    // The sum is made in 64 bits, and the default cap keeps PageBufferSize within an int.
    if (HeldBytes() + length > MaxHeldBytes) return false;
    offsetsDiffer_ = offsetsDiffer_ || (!bands_.empty() && bands_.front().offset != offset);
    // Bands of 100 bytes at offsets 0 and 100 become one run of 200. A band at 300 then opens a
    // second run, which stands at 200 in the buffer; that place is the size before the bytes are
    // added, so the record must come first.
    if (!bands_.empty() && bands_.back().offset + bands_.back().length == offset)
        bands_.back().length += length;
    else
        bands_.push_back({offset, PageBufferSize, length});
    PageBuffer.insert(PageBuffer.end(), buffer, buffer + length);
    PageBufferSize += length;
    PagePending = true;
    return true;
}

// Offsets count from the page's start or from the transfer's. Bands that all
// came at one offset (all 0 from a device that gives none) carry no places.
// False when the offsets both overlap and leave a gap: no order of the bands
// makes a page of them.
bool TWiaDataCallBack::PlaceBandsByOffset() {
    if (!offsetsDiffer_ || bands_.size() == 1) return true;  // one run is in its place already
    // Sorting changes the records alone; the bytes stay in arrival order until CopyBandsToOffsets
    // moves them.
    std::sort(bands_.begin(), bands_.end(), [](const TBand& a, const TBand& b) { return a.offset < b.offset; });
    bool gap = false, overlap = false;
    int64_t end = bands_.front().offset;
    for (const TBand& band : bands_) {
        gap = gap || band.offset > end;
        // Here end is the furthest byte reached so far. Runs 0 to 100 and 150 to 250 leave a gap;
        // a further run 50 to 120 also overlaps, and the page fails. The first run starts exactly
        // at end and counts as neither.
        overlap = overlap || band.offset < end;
        end = std::max(end, band.offset + band.length);
    }
    // With gaps but no overlap the offsets are not used, and the untouched buffer in arrival order
    // is the page.
    if (gap) return !overlap;
    CopyBandsToOffsets(bands_.front().offset, end);
    return true;
}

// The bands, in their order of arrival, copied to their places in a page
// from offset first to end; a band sent again overwrites the first copy.
void TWiaDataCallBack::CopyBandsToOffsets(int64_t first, int64_t end) {
    // Each run's place in the buffer is unique and grows with arrival, so this sort restores the
    // order that lets a later copy win.
    std::sort(bands_.begin(), bands_.end(), [](const TBand& a, const TBand& b) { return a.at < b.at; });
    // The caller has ruled out gaps, so every byte gets written below, and the page is no longer
    // than the bytes that arrived.
    std::vector<uint8_t> placed(size_t(end - first));
    // A run of 100 at offset 100 that came first goes to 100 to 200, and a run at offset 0 that
    // came second goes to 0 to 100. Subtracting first makes offsets counted from the transfer's
    // start work as well.
    for (const TBand& band : bands_)
        std::copy_n(PageBuffer.begin() + band.at, band.length, placed.begin() + (band.offset - first));
    PageBuffer.swap(placed);
    PageBufferSize = int(PageBuffer.size());
}

// With nothing pending this succeeds without calling the handler, so a termination after a
// new-page message does not hand on an empty page. If the handler throws, DropPage is left to the
// catch in BandedDataCallback.
bool TWiaDataCallBack::FlushWiaPage() {
    bool accepted = true;
    if (PagePending && PageBufferSize > 0 && PageHandler)
        accepted = PlaceBandsByOffset() && PageHandler(Header, PageBuffer.data(), PageBufferSize);
    DropPage();
    return accepted;
}

HRESULT TWiaDataCallBack::BandedDataCallback(LONG message, LONG, LONG percentComplete, LONG offset, LONG length,
                                             LONG, LONG, BYTE* buffer) {
    // Once stopped, every further message is refused, the termination included, so the remains of
    // a page cannot be flushed as a whole one.
    if (cancelled_) return S_FALSE;
    bool failed = false;
    try {
        switch (message) {
        case IT_MSG_DATA_HEADER:
            failed = !FlushWiaPage();  // a further header ends the page before it
            // Reset first, so a header shorter than the structure does not keep fields of the page
            // before; the copy takes no more than the structure holds.
            Header = WIA_DATA_CALLBACK_HEADER{};
            if (buffer && length > 0)
                std::memcpy(&Header, buffer, std::min<size_t>(size_t(length), sizeof Header));
            // Only a hint: a page may run longer than announced.
            if (Header.lBufferSize > 0) PageBuffer.reserve(size_t(std::min<LONG>(Header.lBufferSize, 64 << 20)));
            break;
        case IT_MSG_DATA: failed = !AppendBand(offset, length, buffer); break;
        case IT_MSG_TERMINATION:
        case IT_MSG_NEW_PAGE: failed = !FlushWiaPage(); break;
        default: break;
        }
    } catch (...) {
        // Kept for RunWiaTransfer to rethrow, as an exception must not leave a COM method. The
        // failing result asks the service to end the transfer.
        failure_ = std::current_exception();
        cancelled_ = true;
        DropPage();
        return E_FAIL;
    }
    return Answer(percentComplete, failed);
}

HRESULT TWiaDataCallBack::Answer(LONG percentComplete, bool failed) {
    bool goOn = !failed;
    // Recorded before the progress handler could be asked, and that handler is not called for a
    // failed page. A stop wished by the progress handler does not count as a page failure.
    pageFailed_ = pageFailed_ || failed;
    if (goOn && ProgressHandler) {
        try {
            goOn = ProgressHandler(percentComplete);
        } catch (...) {
            failure_ = std::current_exception();
            goOn = false;
        }
    }
    // Any message that is not otherwise handled, such as a status one, also comes through here, so
    // progress is reported for it too.
    if (goOn) return S_OK;
    // What was gathered of an unfinished page is not a page.
    cancelled_ = true;
    DropPage();
    return S_FALSE;
}

void CopyTransferParams(TIOParamsVals& destination, const TIOParamsVals& decoded, bool whole) {
    if (whole) {
        destination = decoded;
        return;
    }
    // Without whole, just these six fields change, and the record keeps its other settings, such
    // as its file type.
    destination.HorzDPI = decoded.HorzDPI;
    destination.VertDPI = decoded.VertDPI;
    destination.BitsPerSample = decoded.BitsPerSample;
    destination.SamplesPerPixel = decoded.SamplesPerPixel;
    destination.Width = decoded.Width;
    destination.Height = decoded.Height;
}

bool HandleWiaPage(TIVWia& client, const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int size) {
    // Written before decoding, so the bytes of a page that then fails to decode can be kept too. A
    // later page replaces the file.
    if (!client.RawBufferFile.empty()) {
        try {
            WriteFileReplacing(client.RawBufferFile, data, size);
        } catch (const Exception&) {
            // The copy is a side output; the page itself still arrives.
        }
    }
    TBytesStream stream(data, size);
    TIOParamsVals decoded;
    TIVBitmap page;
    bool whole = false;
    try {
        // The format is the one the device announced. A memory bitmap lacks the file header that a
        // BMP file begins with, hence the differing last argument. Any other format leaves the
        // page empty and so fails it below.
        if (header.guidFormatID == WiaImgFmt_MEMORYBMP) {
            IVReadBmp(stream, page, decoded, false);
        } else if (header.guidFormatID == WiaImgFmt_BMP) {
            IVReadBmp(stream, page, decoded, true);
        } else if (header.guidFormatID == WiaImgFmt_JPEG) {
            IVReadJpeg(stream, page, decoded);
            decoded.FileType = ioJPEG;
            whole = true;
        }
    } catch (const Exception&) {
        // A decoder may fail with part of the image made; clearing it lets the check below refuse
        // the page.
        page.Clear();
    }
    // A page that cannot be decoded fails the transfer; it never becomes an
    // empty or a repeated page.
    if (page.IsEmpty()) return false;
    TIVBitmap& target = client.TargetBitmap ? *client.TargetBitmap : page;
    // With a TargetBitmap set, each page replaces the image of the one before, so the callback
    // must copy what it wants to keep.
    if (&target != &page) target = std::move(page);
    client.LastPageDpiX = decoded.HorzDPI;
    client.LastPageDpiY = decoded.VertDPI;
    // Without a TargetBitmap the reference is to a local bitmap that ends with this call. An
    // exception from here is caught in BandedDataCallback and stops the transfer.
    if (client.PageCallback) client.PageCallback(target, decoded, whole);
    return true;
}

WiaWindowHandle FindOwnerWindowHandle(QObject* component) {
    for (QObject* object = component; object; object = object->parent())
        if (auto* widget = qobject_cast<QWidget*>(object)) return WiaWindowHandle(widget->internalWinId());
    return 0;
}

std::string GuidToText(const GUID& guid) { return GuidToString(guid); }

GUID TextToGuid(const std::string& text) {
    GUID guid;
    return GuidFromString(text, guid) ? guid : GUID_NULL;
}
