// The virtual acquisition service: the device manager with its device
// information, event registrations and device dialog, the embedded default
// device (a scanner with flatbed and feeder, and no faults), and SANE's
// devices after the virtual ones.
#include "platform/wia/VirtualWiaService.h"

#include "platform/wia/SaneWia.h"

#include <algorithm>

namespace {

using namespace VirtualWiaService;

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

// Owns a copy of the information, so a client can go on reading it after the service's device list
// has changed.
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
                // The kind belongs in the high word of the device type: a kind of 1 is reported as
                // 0x00010000.
                value.number = info_.kind << 16;
                break;
            // An unknown id yields an empty value and the call still returns S_OK, so the caller
            // has to look at vt.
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
    // next_ counts through both lists as one: below devices.size() it indexes the virtual devices,
    // from there on sane_ less that size. Copying SANE's list keeps the second part steady if a
    // new listing comes in.
    TDevInfoEnum() : sane_(SaneWia::Devices()) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor<IEnumWIA_DEV_INFO>(this, iid, IID_IEnumWIA_DEV_INFO, object);
    }
    SERVICE_REFCOUNT
    HRESULT Next(ULONG count, IWiaPropertyStorage** elements, ULONG* fetched) override {
        if (!elements) return E_POINTER;
        // With one virtual and two SANE devices, Next(2) gives the virtual one and sane_[0] with
        // S_OK; a second Next(2) gives sane_[1], sets fetched to 1 and returns S_FALSE. Elements
        // past the given count are not written.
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

// The token a client holds for its registration: releasing the last reference ends the
// registration.
class TEventRegistration final : public TServiceObject, public IUnknown {
public:
    explicit TEventRegistration(int id) : id_(id) {}
    ~TEventRegistration() override {
        auto& list = Service().registrations;
        // Searched by id because positions shift as other registrations go. The erase invalidates
        // the iterator, so the loop must stop there.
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
        // Virtual devices are tried first, so an id found there does not reach SANE. Clients that
        // open the same virtual device share one root item, with its properties and children;
        // AddRef gives each its own reference.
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
        // A negative or out-of-range choice counts as cancelled, leaving deviceId null. The index
        // refers to the choices copied above, so device changes while the dialog is open cannot
        // shift it.
        if (chosen < 0 || size_t(chosen) >= choices.size()) return S_FALSE;
        *deviceId = BstrFromUtf8(choices[size_t(chosen)].id);
        return S_OK;
    }

    HRESULT RegisterEventCallbackInterface(LONG, BSTR, const GUID* eventGuid, IWiaEventCallback* callback,
                                           IUnknown** registration) override {
        if (!eventGuid || !callback || !registration) return E_POINTER;
        // The list entry owns this reference; the token's destructor releases it. The device id
        // argument is ignored, so the callback hears the event from whichever device raises it.
        callback->AddRef();
        const int id = Service().nextRegistration++;
        Service().registrations.push_back({*eventGuid, callback, id});
        *registration = new TEventRegistration(id);
        return S_OK;
    }

    // Despite the S in its name the value has the top bit set, so it tests as a failure.
    static constexpr HRESULT WIA_S_NO_DEVICE_AVAILABLE = MakeHResult(0x80210015);
};

WiaDevMgrSource& InstalledSource() {
    static WiaDevMgrSource source;
    return source;
}

}  // namespace

namespace VirtualWiaService {

TService& Service() {
    // Built at the first call. MakeDevice runs inside this initialisation, so it must not call
    // Service(), which would re-enter it.
    static TService service = [] {
        TService initial;
        TVirtualWiaDevice embedded;
        // Without the reload the three default sheets would be used up once and later feeder scans
        // would end in WIA_ERROR_PAPER_EMPTY.
        embedded.ReloadFeeder = true;
        initial.devices.push_back(MakeDevice(embedded));
        return initial;
    }();
    return service;
}

}  // namespace VirtualWiaService

void SetWiaDevMgrSource(WiaDevMgrSource source) { InstalledSource() = std::move(source); }

HRESULT WiaCreateInstance(REFCLSID clsid, DWORD context, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_WiaDevMgr) || !(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
    // An installed source takes precedence, and the available flag has no effect on it.
    if (InstalledSource()) return InstalledSource()(iid, object);
    if (!Service().available) return REGDB_E_CLASSNOTREG;
    auto* manager = new TDevMgr;
    const HRESULT result = manager->QueryInterface(iid, object);
    // Drops the creating reference. After a successful query the client's reference keeps the
    // manager alive; after a failed one this destroys it.
    manager->Release();
    return result;
}

void WiaProcessEvents() {
    auto& queue = Service().events;
    while (!queue.empty()) {
        // Copied and removed before the callback runs, so a callback that processes messages
        // itself does not deliver the same event again. Events queued meanwhile are picked up by
        // this loop.
        TQueuedEvent event = queue.front();
        queue.pop_front();
        BSTR device = BstrFromUtf8(event.deviceId);
        ULONG eventType = 0;
        event.callback->ImageEventCallback(&event.event, nullptr, device, nullptr, 0, nullptr, &eventType, 0);
        SysFreeString(device);
        event.callback->Release();
    }
}
