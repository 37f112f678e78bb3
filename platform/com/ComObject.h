#pragma once
// Building blocks of COM objects: the reference count of an object that
// deletes itself, QueryInterface for one interface, and a server's class
// factory. Header-only on purpose: each server library keeps its own
// counters, none of them lives in lm_com.
#include <atomic>

#include "platform/com/ComBase.h"

// Serves AddRef and Release for every interface of Derived (which derives
// from this, listing its interfaces): the last Release deletes the object.
template <class Derived, class... Interfaces>
class TComObject : public Interfaces... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (!left) delete static_cast<Derived*>(this);
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// QueryInterface of an object with one interface besides IUnknown.
template <class Interface, class Self>
HRESULT QueryFor(Self* self, REFIID iid, const IID& wanted, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == wanted)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(self);
    self->AddRef();
    return S_OK;
}

// Hands out the interface riid of a new object and drops the reference it
// was born with, so a refused interface frees it.
template <class T> HRESULT HandOutNew(T* created, REFIID riid, void** object) {
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
}

// A library's class factory: a static object whose references and locks
// keep the library loaded; both are counted in `locks`. The creator gets
// a non-null, cleared `object` and never an outer object.
class TClassFactory final : public IClassFactory {
public:
    using Creator = HRESULT (*)(REFIID riid, void** object);
    TClassFactory(Creator create, std::atomic<int>& locks) : create_(create), locks_(locks) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor<IClassFactory>(this, riid, IID_IClassFactory, object);
    }
    ULONG AddRef() override { return static_cast<ULONG>(++locks_) + 1; }
    ULONG Release() override { return static_cast<ULONG>(--locks_) + 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : create_(riid, object);
    }
    HRESULT LockServer(int lock) override {
        lock ? ++locks_ : --locks_;
        return S_OK;
    }

private:
    Creator create_;
    std::atomic<int>& locks_;
};
