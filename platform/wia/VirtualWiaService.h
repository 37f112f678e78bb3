/*
 * Holds the state that the service's objects share and the item class through which clients reach
 * it. Service() gives access to one TService, whose devices each point to the root of a tree of
 * TVirtualItem. An item answers for three interfaces from a single object, serves property reads
 * and writes from its own map, and logs each write with its outcome. Items refer back to their
 * device weakly, so code that needs the device must lock it first and handle its absence.
 */
#pragma once
// Inside the virtual acquisition service: its devices, their item trees
// and properties, the queued events and the log. The program reaches the
// service only through its interfaces (Wia.h); tests script it through
// VirtualWia.h, whose scripting lives in a library of its own.
#include "platform/wia/VirtualWia.h"
#include "platform/wia/WiaObjects.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VirtualWiaService {

// A stored property, tagged by vt: a VT_CLSID write fills guid and other accepted writes fill
// number, leaving the remaining fields as they were.
struct TPropValue {
    VARTYPE vt = VT_I4;
    LONG number = 0;
    GUID guid;
    std::string text;
};

std::string ValueText(const PROPVARIANT& value);
void StoreValue(const TPropValue& stored, PROPVARIANT& out);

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
    // The position in this vector is the device number that Property and FeederPagesLeft take;
    // they use at(), so a bad number throws.
    std::vector<std::shared_ptr<TDeviceState>> devices;
    std::vector<std::string> log;
    std::vector<TRegistration> registrations;
    std::deque<TQueuedEvent> events;
    int nextRegistration = 1;
};

TService& Service();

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

void Log(const std::string& line);
void QueueEvent(const GUID& event, const std::string& deviceId);

// One reference-counted object behind three interfaces. A parent holds one reference to each child
// and gives it up in its destructor, so a child that a client still references outlives the tree.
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
    // Takes over the caller's reference: there is no AddRef here, yet the destructor releases the
    // child.
    void AddChild(TVirtualItem* child) { children_.push_back(child); }
    void SetRefusesQueries() { refusesQueries_ = true; }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Held for the whole call so the device cannot vanish between the null test and the
        // reading of its fault switches. Once it is gone, property storage and data transfer are
        // refused, while IWiaItem still works.
        auto device = device_.lock();
        // Tested before refusesQueries_, so a refusing item still gives its IUnknown. The cast
        // through IWiaItem picks one of several IUnknown bases, which keeps the identity pointer
        // the same on each query.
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
        // The returned pointer carries its own reference, which the caller must release. The
        // refusing paths return earlier and add none.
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
        // Only folders can be enumerated; a folder without children still yields an enumerator.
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
                // An unknown property comes back as VT_EMPTY and the call still succeeds, so
                // callers must check vt. The old value is overwritten without being freed, so pass
                // in empty values.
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
                // A rejected value does not stop the batch: if the second of three is refused, the
                // first and third are stored and the call returns E_INVALIDARG.
                result = E_INVALIDARG;
                continue;
            }
            TPropValue& stored = properties_[specs[i].propid];
            stored.vt = values[i].vt;
            // The GUID is copied, so the caller keeps ownership of puuid.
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
    // Gives 0 for a missing property, which callers cannot tell from a stored 0.
    LONG Number(PROPID id) const {
        auto found = properties_.find(id);
        return found == properties_.end() ? 0 : found->second.number;
    }

    // Weak, so an item that a client still holds does not keep a dropped device alive.
    std::weak_ptr<TDeviceState> device_;
    std::string name_;
    LONG flags_;
    std::map<PROPID, TPropValue> properties_;
    std::vector<TVirtualItem*> children_;
    bool refusesQueries_ = false;
};

std::shared_ptr<TDeviceState> MakeDevice(const TVirtualWiaDevice& desc);

}  // namespace VirtualWiaService
