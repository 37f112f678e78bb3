/*
 * Objects here start with one reference, delete themselves when the last is released, and add to a
 * shared tally for as long as they exist. A class derives from both the counting base and its
 * interface, and the macro joins the two. The enumerator holds its own reference on each item of a
 * fixed list and hands out further ones as its cursor moves along.
 */
#pragma once
// The plumbing every object of the service shares: reference counting that
// the service counts, so tests see every reference released, and the item
// enumerator.
#include <utility>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/wia/Wia.h"

// Returns a reference, so constructor and destructor change the same number the caller reads.
inline int& ServiceLiveCount() {
    static int count = 0;
    return count;
}

// Reference counting for the service's objects.
class TServiceObject {
public:
    TServiceObject() { ++ServiceLiveCount(); }
    // Virtual because DoRelease deletes through this base and must reach the derived destructor.
    virtual ~TServiceObject() { --ServiceLiveCount(); }
    TServiceObject(const TServiceObject&) = delete;
    TServiceObject& operator=(const TServiceObject&) = delete;

protected:
    ULONG DoAddRef() { return ++refs_; }
    ULONG DoRelease() {
        // Kept in a local, since refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    ULONG refs_ = 1;
};

// The interface's pure AddRef and Release are not satisfied by the base's differently named
// methods, so each concrete class needs these overrides.
#define SERVICE_REFCOUNT                                     \
    ULONG AddRef() override { return DoAddRef(); }           \
    ULONG Release() override { return DoRelease(); }

class TItemEnum final : public TServiceObject, public IEnumWiaItem {
public:
    explicit TItemEnum(std::vector<IWiaItem*> items) : items_(std::move(items)) {
        for (IWiaItem* item : items_) item->AddRef();
    }
    ~TItemEnum() override {
        for (IWiaItem* item : items_) item->Release();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor<IEnumWiaItem>(this, iid, IID_IEnumWiaItem, object);
    }
    SERVICE_REFCOUNT
    HRESULT Next(ULONG count, IWiaItem** elements, ULONG* fetched) override {
        if (!elements) return E_POINTER;
        ULONG given = 0;
        while (given < count && next_ < items_.size()) {
            // The caller must release every element it receives. With three items and a count of
            // 2, the first call gives two and S_OK, the second gives one and S_FALSE.
            elements[given] = items_[next_++];
            elements[given++]->AddRef();
        }
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<IWiaItem*> items_;
    size_t next_ = 0;
};
