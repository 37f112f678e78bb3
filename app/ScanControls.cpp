/*
 * Drives two scanner objects over COM and turns their failures into C++ exceptions. TOleControl
 * owns the object's IDispatch and hooks a sink to its event interface; an event runs from the
 * sink's Invoke to InvokeEvent, where TTwain2 and TOuterTwain pass it to their callbacks.
 * Properties travel as VARIANTs through SetProperty and GetProperty, while methods are called
 * directly on the object's own interface and their HRESULT goes through CheckMethod. Texts cross
 * the border as BSTRs, which have to be freed on this side on success and failure alike.
 */
#include "app/ScanControls.h"

#include "platform/com/Runtime.h"
#include "platform/win/EventGuard.h"

#include <cstdio>

namespace {

std::string resultText(HRESULT result)
{
    if (result == REGDB_E_CLASSNOTREG)
        return "Class not registered";
    char text[32];
    // Always eight hex digits: E_NOTIMPL, for example, gives "OLE error 80004001", 18 characters
    // that fit the buffer with room to spare.
    std::snprintf(text, sizeof text, "OLE error %08X", static_cast<unsigned>(result));
    return text;
}

// Takes over the texts of an exception record.
std::string takeDescription(EXCEPINFO& info, std::string* source = nullptr)
{
    std::string description = Utf8FromBstr(info.bstrDescription);
    if (source)
        *source = Utf8FromBstr(info.bstrSource);
    // The caller of Invoke owns these three strings. The record is reset after freeing them, so a
    // second pass over it would free nothing twice.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    info = EXCEPINFO();
    return description;
}

[[noreturn]] void raiseDispatchFailure(HRESULT result, EXCEPINFO& info)
{
    std::string source;
    const std::string description = takeDescription(info, &source);
    if (result == DISP_E_EXCEPTION)
        throw EOleException(description.empty() ? resultText(info.scode) : description,
                            info.scode, source);
    // Other codes, such as DISP_E_MEMBERNOTFOUND, concern the call itself and bring no description
    // from the object, so the text is made from the HRESULT.
    throw EOleSysError(resultText(result), result);
}

VARIANT variantOf(VARTYPE type)
{
    VARIANT value;
    value.vt = type;
    return value;
}

} // namespace

// The container's sink for the control's event interface.
class TOleControl::TEventSink final : public IDispatch {
public:
    TEventSink(TOleControl& owner, REFIID eventsId) : owner_(owner), eventsId_(eventsId) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        // A connection point may ask for the event interface by its own id instead of IDispatch.
        // Events arrive through Invoke, so the same pointer answers all three ids.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != eventsId_) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    // The control owns the sink; the connection's references only count.
    ULONG AddRef() override { return ++refs_; }
    // Reaching zero deletes nothing, because the sink lives in the owner's unique_ptr and must
    // stay valid until the owner goes.
    ULONG Release() override { return --refs_; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override
    {
        // Stands in when the control passes no argument record. Being static it is zeroed, so
        // handlers can read cArgs without testing for null.
        static DISPPARAMS none;
        RunGuarded([&] { owner_.InvokeEvent(id, params ? *params : none); });
        return S_OK;
    }

private:
    TOleControl& owner_;
    IID eventsId_;
    ULONG refs_ = 0;
};

IDispatch* TOleControl::CreateByClass(REFCLSID clsid, REFIID interfaceId)
{
    void* object = nullptr;
    // The new reference belongs to the caller. The TTwain2 constructor hands it straight to
    // TOleControl, whose destructor releases it.
    const HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, interfaceId, &object);
    if (FAILED(result))
        throw EOleSysError(resultText(result), result);
    // Callers ask for IDispatch or a dual interface that derives from it.
    return static_cast<IDispatch*>(object);
}

// Takes over the caller's reference to the object without an AddRef. The sink only stores the
// reference to this half-built owner and does not use it yet.
TOleControl::TOleControl(IDispatch* object, REFIID eventsId)
    : dispatch_(object), sink_(std::make_unique<TEventSink>(*this, eventsId))
{
    IConnectionPointContainer* container = nullptr;
    // An object that offers no connection points, or not this event interface, is still usable:
    // properties and methods work, only the events stay away.
    if (SUCCEEDED(dispatch_->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(&container)))) {
        if (SUCCEEDED(container->FindConnectionPoint(eventsId, &point_))
            && FAILED(point_->Advise(sink_.get(), &cookie_))) {
            // Without a successful Advise there is no valid cookie, so the point is dropped and
            // the destructor skips Unadvise.
            point_->Release();
            point_ = nullptr;
        }
        // The container was needed only for the lookup; point_ holds a reference of its own.
        container->Release();
    }
}

TOleControl::~TOleControl()
{
    // The connection is cut in the destructor body, before the member sink_ is destroyed;
    // otherwise the control could call a deleted sink.
    if (point_) {
        point_->Unadvise(cookie_);
        point_->Release();
    }
    dispatch_->Release();
}

void TOleControl::SetProperty(DISPID id, VARIANT value)
{
    // IDispatch requires the new value of a property put to be a named argument with this special
    // id, hence one argument and one name in the counts below.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    EXCEPINFO info;
    const HRESULT result = dispatch_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params,
                                             nullptr, &info, nullptr);
    if (FAILED(result))
        raiseDispatchFailure(result, info);
    // Frees whatever texts the object may have left in the record even though the call succeeded.
    // The value itself stays the caller's to clear.
    takeDescription(info);
}

VARIANT TOleControl::GetProperty(DISPID id)
{
    DISPPARAMS none;
    VARIANT value;
    EXCEPINFO info;
    const HRESULT result = dispatch_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value,
                                             &info, nullptr);
    if (FAILED(result))
        raiseDispatchFailure(result, info);
    takeDescription(info);
    // The caller owns the result and must clear it when it holds a string or an object, as
    // GetPropertyAs does after converting.
    return value;
}

void TOleControl::SetIntegerProp(DISPID id, LONG value)
{
    VARIANT variant = variantOf(VT_I4);
    variant.lVal = value;
    SetProperty(id, variant);
}

VARIANT TOleControl::GetPropertyAs(DISPID id, VARTYPE type)
{
    // The object may answer in another type than the one wanted: a VT_I2 holding 3 comes back as a
    // VT_I4 holding 3. The original is cleared before the result is tested, so a failed conversion
    // does not leak it. A VT_BSTR result has to be freed by the caller.
    VARIANT value = GetProperty(id);
    VARIANT converted;
    const HRESULT result = VariantChangeType(&converted, &value, 0, type);
    VariantClear(&value);
    if (FAILED(result))
        throw EOleSysError(resultText(result), result);
    return converted;
}

LONG TOleControl::GetIntegerProp(DISPID id)
{
    // A VT_I4 owns no memory, so the temporary VARIANT can be dropped without clearing.
    return GetPropertyAs(id, VT_I4).lVal;
}

void TOleControl::SetBoolProp(DISPID id, bool value)
{
    VARIANT variant = variantOf(VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so a plain C++ bool must not be stored here directly.
    variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    SetProperty(id, variant);
}

bool TOleControl::GetBoolProp(DISPID id)
{
    // Compared with VARIANT_FALSE rather than VARIANT_TRUE, so any nonzero value counts as true.
    return GetPropertyAs(id, VT_BOOL).boolVal != VARIANT_FALSE;
}

void TOleControl::SetDoubleProp(DISPID id, double value)
{
    VARIANT variant = variantOf(VT_R8);
    variant.dblVal = value;
    SetProperty(id, variant);
}

void TOleControl::SetStringProp(DISPID id, const std::string& value)
{
    VARIANT variant = variantOf(VT_BSTR);
    variant.bstrVal = BstrFromUtf8(value);
    try {
        SetProperty(id, variant);
    } catch (...) {
        // SetProperty does not free its argument, so the string is released here before the
        // exception goes on, and below after a success.
        VariantClear(&variant);
        throw;
    }
    VariantClear(&variant);
}

void TOleControl::CheckMethod(HRESULT result, const char* member)
{
    // Success codes other than S_OK, such as S_FALSE, pass as well.
    if (SUCCEEDED(result))
        return;
    IErrorInfo* info = nullptr;
    std::string description, source;
    // Fetches the error object the failed method may have left for this thread. The call also
    // removes it, so a later failure cannot pick up this text, and it must run before other COM
    // calls replace it.
    if (GetErrorInfo(0, &info) == S_OK) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text)))
            description = Utf8FromBstr(text);
        SysFreeString(text);
        // Reset because the string was just freed: should GetSource fail without touching it, the
        // second SysFreeString gets null, which it ignores, and not the old pointer.
        text = nullptr;
        if (SUCCEEDED(info->GetSource(&text)))
            source = Utf8FromBstr(text);
        SysFreeString(text);
        info->Release();
    }
    // With no text from the object the message names the method, for example "Acquire: OLE error
    // 80004005".
    if (description.empty())
        description = std::string(member) + ": " + resultText(result);
    throw EOleException(description, result, source);
}

namespace {

// A text argument that frees itself.
class TBstr {
public:
    explicit TBstr(const std::string& text) : text_(BstrFromUtf8(text)) {}
    ~TBstr() { SysFreeString(text_); }
    // A copy would share the BSTR and free it twice.
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    BSTR get() const { return text_; }

private:
    BSTR text_;
};

namespace TwainDispid {
// These ids go to Invoke as bare numbers that the compiler cannot check; a wrong one reaches
// another property or fails only at run time.
constexpr DISPID CurrentDevice = 3;
constexpr DISPID UseInterface = 6;
constexpr DISPID PixelType = 23;
constexpr DISPID Connected = 28;
constexpr DISPID Units = 29;
constexpr DISPID Resolution = 30;
constexpr DISPID AppName = 51;
constexpr DISPID UseADF = 53;
constexpr DISPID MultiImage = 54;
constexpr DISPID KeepImages = 58;
constexpr DISPID DuplexEnabled = 77;
constexpr DISPID FileFormat = 96;
} // namespace TwainDispid

} // namespace

// ITwain is a face of the object apart from its IDispatch: the methods are
// called through it.
TTwain2::TTwain2() : TOleControl(CreateByClass(CLSID_Twain, IID_IDispatch), DIID_ITwainEvents)
{
    // This adds a second reference, held beside the IDispatch one. If the query fails, ~TTwain2
    // does not run, but the finished base part is destroyed and releases the object.
    const HRESULT result = Interface()->QueryInterface(IID_ITwain, reinterpret_cast<void**>(&twain_));
    if (FAILED(result))
        throw EOleSysError(resultText(result), result);
}

TTwain2::~TTwain2()
{
    // Runs before the base destructor, which then disconnects the events and gives up the other
    // reference.
    twain_->Release();
}

void TTwain2::InvokeEvent(DISPID id, const DISPPARAMS&)
{
    // An event whose callback is not set is dropped, as is one with any other id.
    if (id == DISPID_OnAcquire && OnAcquire)
        OnAcquire();
    else if (id == DISPID_OnFinish && OnFinish)
        OnFinish();
}

void TTwain2::SetCurrentDevice(LONG index) { SetIntegerProp(TwainDispid::CurrentDevice, index); }
void TTwain2::SetUseInterface(bool value) { SetBoolProp(TwainDispid::UseInterface, value); }
void TTwain2::SetPixelType(TxPixelType value) { SetIntegerProp(TwainDispid::PixelType, value); }
// Asks the control on each call; nothing is cached here, and a failed read throws instead of
// returning false.
bool TTwain2::Connected() { return GetBoolProp(TwainDispid::Connected); }
void TTwain2::SetUnits(TxTwainUnits value) { SetIntegerProp(TwainDispid::Units, value); }
void TTwain2::SetResolution(double value) { SetDoubleProp(TwainDispid::Resolution, value); }
void TTwain2::SetAppName(const std::string& value) { SetStringProp(TwainDispid::AppName, value); }
void TTwain2::SetUseADF(bool value) { SetBoolProp(TwainDispid::UseADF, value); }
void TTwain2::SetMultiImage(bool value) { SetBoolProp(TwainDispid::MultiImage, value); }
void TTwain2::SetKeepImages(bool value) { SetBoolProp(TwainDispid::KeepImages, value); }
void TTwain2::SetDuplexEnabled(bool value) { SetBoolProp(TwainDispid::DuplexEnabled, value); }
void TTwain2::SetFileFormat(TxFileFormat value) { SetIntegerProp(TwainDispid::FileFormat, value); }

void TTwain2::Acquire()
{
    CheckMethod(Twain()->Acquire(), "Acquire");
}

void TTwain2::SaveToFile(const std::string& fileName)
{
    // The local frees the string after the call, also when CheckMethod throws.
    TBstr name(fileName);
    CheckMethod(Twain()->SaveToFile(name.get()), "SaveToFile");
}

void TTwain2::SetImageLayout(double left, double right, double top, double bottom)
{
    // The order here is left, right, top, bottom; vsSetLayout of TOuterTwain takes left, top,
    // right, bottom, so arguments cannot be carried over from one to the other as they stand.
    CheckMethod(Twain()->SetImageLayout(left, right, top, bottom), "SetImageLayout");
}

void TTwain2::Unload()
{
    CheckMethod(Twain()->Unload(), "Unload");
}

namespace {

IDispatch* newOuterTwain()
{
    void* object = nullptr;
    const HRESULT result = OuterTwainCreateInstance(IID_IOuterTwain, &object);
    if (FAILED(result))
        throw EOleSysError(resultText(result), result);
    // The pointer came back as void* for IOuterTwain, so it must be cast to that type first; only
    // then is the step to its IDispatch base well defined.
    return static_cast<IDispatch*>(static_cast<IOuterTwain*>(object));
}

} // namespace

TOuterTwain::TOuterTwain() : TOleControl(newOuterTwain(), DIID_IOuterTwainEvents) {}

TOuterTwain::~TOuterTwain() = default;

void TOuterTwain::InvokeEvent(DISPID id, const DISPPARAMS& params)
{
    if (id != DISPID_OnPostScan || !OnPostScan)
        return;
    LONG flag = 0;
    // Automation passes arguments in reverse order, so the first one sits at cArgs - 1: with three
    // arguments that is rgvarg[2]. If it is absent or cannot be converted to a number, the
    // callback gets 0.
    if (params.cArgs >= 1) {
        VARIANT number;
        if (SUCCEEDED(VariantChangeType(&number, &params.rgvarg[params.cArgs - 1], 0, VT_I4)))
            flag = number.lVal;
    }
    OnPostScan(flag);
}

using D = OuterTwainDispid;

void TOuterTwain::SetDisableAfterAcquire(LONG value) { SetIntegerProp(D::disableAfterAcquire, value); }
// On/off settings of this object are passed as LONG too, unlike the VT_BOOL setters of TTwain2.
void TOuterTwain::SetShowUI(LONG value) { SetIntegerProp(D::showUI, value); }
void TOuterTwain::SetAutoCleanBuffer(LONG value) { SetIntegerProp(D::autoCleanBuffer, value); }
LONG TOuterTwain::vsSourceCount() { return GetIntegerProp(D::vsSourceCount); }
LONG TOuterTwain::sourceIndex() { return GetIntegerProp(D::sourceIndex); }
void TOuterTwain::SetMaxImages(LONG value) { SetIntegerProp(D::maxImages, value); }
LONG TOuterTwain::vsErrorCode() { return GetIntegerProp(D::vsErrorCode); }
void TOuterTwain::SetXferCount(LONG value) { SetIntegerProp(D::xferCount, value); }
void TOuterTwain::SetFeederEnabled(LONG value) { SetIntegerProp(D::feederEnabled, value); }
void TOuterTwain::SetAutoFeed(LONG value) { SetIntegerProp(D::autoFeed, value); }
void TOuterTwain::SetResolution(LONG value) { SetIntegerProp(D::resolution, value); }
void TOuterTwain::SetUnitOfMeasure(LONG value) { SetIntegerProp(D::unitOfMeasure, value); }
void TOuterTwain::SetPixelType(LONG value) { SetIntegerProp(D::pixelType, value); }
LONG TOuterTwain::vsSourceOpen() { return GetIntegerProp(D::vsSourceOpen); }
void TOuterTwain::SetDuplexEnabled(LONG value) { SetIntegerProp(D::duplexEnabled, value); }
void TOuterTwain::SetAppProductName(const std::string& value) { SetStringProp(D::appProductName, value); }
void TOuterTwain::SetTransferMode(LONG value) { SetIntegerProp(D::transferMode, value); }
void TOuterTwain::SetFileFormat(LONG value) { SetIntegerProp(D::fileFormat, value); }

std::string TOuterTwain::vsErrorText()
{
    VARIANT text = GetPropertyAs(D::vsErrorText, VT_BSTR);
    std::string description = Utf8FromBstr(text.bstrVal);
    // The converted VARIANT owns its BSTR, so it is cleared once the text has been copied out.
    VariantClear(&text);
    return description;
}

void TOuterTwain::vsBeginSession() { CheckMethod(Outer()->vsBeginSession(), "vsBeginSession"); }
void TOuterTwain::vsChooseSource() { CheckMethod(Outer()->vsChooseSource(), "vsChooseSource"); }
void TOuterTwain::vsStartAcquire() { CheckMethod(Outer()->vsStartAcquire(), "vsStartAcquire"); }
void TOuterTwain::vsOpenSource() { CheckMethod(Outer()->vsOpenSource(), "vsOpenSource"); }
void TOuterTwain::vsCloseSource() { CheckMethod(Outer()->vsCloseSource(), "vsCloseSource"); }

std::string TOuterTwain::vsSourceName(LONG index)
{
    BSTR name = nullptr;
    CheckMethod(Outer()->vsSourceName(index, &name), "vsSourceName");
    std::string text = Utf8FromBstr(name);
    // A string returned through an out parameter belongs to the caller, so it is freed after the
    // copy.
    SysFreeString(name);
    return text;
}

void TOuterTwain::vsWriteImage(LONG index, const std::string& fileName)
{
    TBstr name(fileName);
    CheckMethod(Outer()->vsWriteImage(index, name.get()), "vsWriteImage");
}

void TOuterTwain::vsSetLayout(float left, float top, float right, float bottom)
{
    CheckMethod(Outer()->vsSetLayout(left, top, right, bottom), "vsSetLayout");
}
