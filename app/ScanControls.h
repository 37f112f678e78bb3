#pragma once
// The two scanner controls as the engine form hosts them: the system's own
// control is created through COM by its class identifier (it registers
// itself), the outside control by its layer; properties are reached by DISPID
// through IDispatch, its methods through its interface's vtable, and its
// events arrive on a sink advised on its connection point.
//
// A failing property or method raises EOleException with the control's own
// message. An exception from an event handler never crosses back into the
// control: it goes to the application's exception event, and the control's
// batch goes on.
#include <functional>
#include <memory>
#include <string>

#include "platform/com/Ole.h"
#include "platform/outertwain/OuterTwain.h"
#include "scancontrol/TwainImpl1.h"

class TOleControl {
public:
    // Takes over the reference to the created object (its dual interface)
    // and advises the sink for eventsId.
    TOleControl(IDispatch* object, REFIID eventsId);
    virtual ~TOleControl();
    TOleControl(const TOleControl&) = delete;
    TOleControl& operator=(const TOleControl&) = delete;

protected:
    void SetProperty(DISPID id, VARIANT value);
    VARIANT GetProperty(DISPID id);
    // The property converted to the type; the caller owns the result.
    VARIANT GetPropertyAs(DISPID id, VARTYPE type);
    void SetIntegerProp(DISPID id, LONG value);
    LONG GetIntegerProp(DISPID id);
    void SetBoolProp(DISPID id, bool value);
    bool GetBoolProp(DISPID id);
    void SetDoubleProp(DISPID id, double value);
    void SetStringProp(DISPID id, const std::string& value);

    // Raises EOleException for a failed method, with the thread's error information.
    static void CheckMethod(HRESULT result, const char* member);
    // A new object of an in-process server found through the registry;
    // raises EOleSysError when the class cannot be created.
    static IDispatch* CreateByClass(REFCLSID clsid, REFIID interfaceId);

    // The created interface, owned by this object.
    IDispatch* Interface() const { return dispatch_; }

    // One event: its DISPID and arguments (in reverse order, as sent).
    virtual void InvokeEvent(DISPID id, const DISPPARAMS& params) = 0;

private:
    class TEventSink;

    IDispatch* dispatch_ = nullptr;
    std::unique_ptr<TEventSink> sink_;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

// The system's own control (coclass Twain, engine "halv").
class TTwain2 final : public TOleControl {
public:
    TTwain2();
    ~TTwain2() override;

    std::function<void()> OnAcquire;
    std::function<void()> OnFinish;

    void SetCurrentDevice(LONG index);
    void SetUseInterface(bool value);
    void SetPixelType(TxPixelType value);
    bool Connected();
    void SetUnits(TxTwainUnits value);
    void SetResolution(double value);
    void SetAppName(const std::string& value);
    void SetUseADF(bool value);
    void SetMultiImage(bool value);
    void SetKeepImages(bool value);
    void SetDuplexEnabled(bool value);
    void SetFileFormat(TxFileFormat value);

    void Acquire();
    void SaveToFile(const std::string& fileName);
    void SetImageLayout(double left, double right, double top, double bottom);
    void Unload();

private:
    void InvokeEvent(DISPID id, const DISPPARAMS& params) override;
    ITwain* Twain() const { return twain_; }

    ITwain* twain_ = nullptr;
};

// The outside TWAIN control (engine "vs"), made by its own layer: it comes
// with the program, so it needs no registration.
class TOuterTwain final : public TOleControl {
public:
    TOuterTwain();
    ~TOuterTwain() override;

    // Once per transfer: 0 a page is ready, otherwise the transfer failed.
    std::function<void(LONG flag)> OnPostScan;

    void SetDisableAfterAcquire(LONG value);
    void SetShowUI(LONG value);
    void SetAutoCleanBuffer(LONG value);
    LONG vsSourceCount();
    LONG sourceIndex();
    void SetMaxImages(LONG value);
    LONG vsErrorCode();
    std::string vsErrorText();
    void SetXferCount(LONG value);
    void SetFeederEnabled(LONG value);
    void SetAutoFeed(LONG value);
    void SetResolution(LONG value);
    void SetUnitOfMeasure(LONG value);
    void SetPixelType(LONG value);
    LONG vsSourceOpen();
    void SetDuplexEnabled(LONG value);
    void SetAppProductName(const std::string& value);
    void SetTransferMode(LONG value);
    void SetFileFormat(LONG value);

    void vsBeginSession();
    void vsChooseSource();
    std::string vsSourceName(LONG index);
    void vsStartAcquire();
    void vsWriteImage(LONG index, const std::string& fileName);
    void vsOpenSource();
    void vsCloseSource();
    void vsSetLayout(float left, float top, float right, float bottom);

private:
    void InvokeEvent(DISPID id, const DISPPARAMS& params) override;
    IOuterTwain* Outer() const { return static_cast<IOuterTwain*>(Interface()); }
};
