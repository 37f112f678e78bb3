// The members of ITwain: each passes on to the control (see Scanlatch.h),
// converting booleans, texts and enumeration codes on the way.
#include "scancontrol/About1.h"
#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1Parts.h"

namespace {

// Carries the calls made on the COM object over to control_, the TScanlatch behind it. Apart from
// InitiateAction, every method puts its work in a lambda and returns the HRESULT of the helper
// that takes it: Safe for calls without a result, Out, OutBool and OutText together with the
// caller's result pointer. A VARIANT_BOOL argument counts as true when it is not 0, so both -1 and
// 1 work. Reads of the source create the TWAIN client when there is none, while writes to the
// source are dropped without one, so the order of calls matters.
std::string Text(BSTR value) { return Utf8FromBstr(value); }
// Enumeration arguments reach the control as their low 8 bits.
std::uint8_t Code(LONG value) { return static_cast<std::uint8_t>(value); }

}  // namespace

// Acquire and AcquireToFile run a message loop in which the container may
// release the object; it stays alive until the call returns.
HRESULT TTwain::Acquire() {
    // Taken before the control is entered, so that a release by the container during the loop
    // cannot drop the last reference.
    AddRef();
    const HRESULT hr = Safe([&] { control_->Acquire(); });
    // This may be the last reference, so the object may be gone afterwards; the result is kept in
    // a local and no member may be used after this line.
    Release();
    return hr;
}

// Looks like a plain read but is a source read, so it can bring the TWAIN client into being; later
// source writes then have a client to act on.
HRESULT TTwain::get_DeviceCount(LONG* Value) {
    return Out(Value, [&] { return control_->DeviceCount(); });
}

HRESULT TTwain::get_CurrentDevice(LONG* Value) {
    return Out(Value, [&] { return control_->CurrentDevice(); });
}

// Passed on without a range check here; -1 is the value a new control starts with.
HRESULT TTwain::put_CurrentDevice(LONG Value) {
    return Safe([&] { control_->SetCurrentDevice(Value); });
}

// One of the operations that never create a client: without one the control gives a fixed answer.
HRESULT TTwain::get_BMPHandle(LONG* Value) {
    return Out(Value, [&] { return control_->BMPHandle(); });
}

HRESULT TTwain::get_CanDisableInterface(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->CanDisableInterface(); });
}

HRESULT TTwain::get_UseInterface(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->UseInterface(); });
}

HRESULT TTwain::put_UseInterface(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetUseInterface(Value != 0); });
}

HRESULT TTwain::get_WaitForAcquire(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->WaitForAcquire(); });
}

// Decides how Acquire and AcquireToFile behave: when true they return once the acquisition is over
// or the application quits. The flag lives in the control itself, so it can be set before any
// client exists.
HRESULT TTwain::put_WaitForAcquire(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetWaitForAcquire(Value != 0); });
}

HRESULT TTwain::get_DoubleBuffered(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->DoubleBuffered; });
}

// Only stores the flag. It is not among the properties that WriteState saves.
HRESULT TTwain::put_DoubleBuffered(VARIANT_BOOL Value) {
    return Safe([&] { control_->DoubleBuffered = Value != 0; });
}

HRESULT TTwain::get_AlignDisabled(VARIANT_BOOL* Value) {
    // The control never disables the alignment of child windows.
    return OutBool(Value, [] { return false; });
}

HRESULT TTwain::get_VisibleDockClientCount(LONG* Value) {
    // The control hosts no docked clients.
    return Out(Value, [] { return 0; });
}

// Reports the reading-order bit alone, 0x20000 or 0, and nothing about alignment.
HRESULT TTwain::DrawTextBiDiModeFlagsReadingOnly(LONG* Result) {
    constexpr LONG kRightToLeftReading = 0x20000;
    return Out(Result, [&] { return control_->IsRightToLeft() ? kRightToLeftReading : 0; });
}

// Qt's effective state: a control inside a disabled parent reads as false even after put_Enabled
// was given true.
HRESULT TTwain::get_Enabled(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->isEnabled(); });
}

HRESULT TTwain::put_Enabled(VARIANT_BOOL Value) {
    return Safe([&] { control_->setEnabled(Value != 0); });
}

HRESULT TTwain::InitiateAction() {
    // The control has no action link to update.
    return S_OK;
}

// This and the next two methods give one and the same answer, taken from the Qt layout direction;
// reading order and scroll bar side cannot differ.
HRESULT TTwain::IsRightToLeft(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->IsRightToLeft(); });
}

HRESULT TTwain::UseRightToLeftReading(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->IsRightToLeft(); });
}

HRESULT TTwain::UseRightToLeftScrollBar(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->IsRightToLeft(); });
}

// Gives the stored wish, not whether the window is on screen, so it can be true while the control
// has no parent yet or its parent is hidden.
HRESULT TTwain::get_Visible(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ControlVisible; });
}

HRESULT TTwain::put_Visible(VARIANT_BOOL Value) {
    return Safe([&] {
        control_->ControlVisible = Value != 0;
        // Without a parent, setVisible(true) would open the control as a top-level window of its
        // own. In that case only the flag is kept.
        if (control_->parentWidget()) control_->setVisible(control_->ControlVisible);
    });
}

HRESULT TTwain::get_Cursor(TCursor* Value) {
    return Out(Value, [&] { return control_->CursorNumber; });
}

// Stores the number for reading back and for the saved state; no Qt cursor is changed here.
HRESULT TTwain::put_Cursor(TCursor Value) {
    return Safe([&] { control_->CursorNumber = Value; });
}

HRESULT TTwain::get_HelpType(TxHelpType* Value) {
    return Out(Value, [&] { return control_->HelpType; });
}

// Only the enumeration's two codes: the saved state names each by its identifier.
HRESULT TTwain::put_HelpType(TxHelpType Value) {
    return Safe([&] {
        // Tested before the assignment, so a refused code leaves the old one in place. The saved
        // state writes every code but 0 as htContext, so a 5 let in here would not come back as 5
        // after loading.
        if (Value != htKeyword && Value != htContext) throw Exception("Invalid property value");
        control_->HelpType = Value;
    });
}

HRESULT TTwain::get_HelpKeyword(BSTR* Value) {
    return OutText(Value, [&] { return control_->HelpKeyword; });
}

HRESULT TTwain::put_HelpKeyword(BSTR Value) {
    return Safe([&] { control_->HelpKeyword = Text(Value); });
}

// Kept as a plain flag on the control; like DoubleBuffered it has no row in the saved state.
HRESULT TTwain::SetSubComponent(VARIANT_BOOL IsSubComponent) {
    return Safe([&] { control_->SubComponent = IsSubComponent != 0; });
}

// The box is modal, so the call returns only after it has closed. The lambda captures nothing
// because the control takes no part.
HRESULT TTwain::AboutBox() {
    return Safe([] { ShowAboutBox(); });
}

HRESULT TTwain::get_Picture(IPictureDisp** Value) {
    // Tested by hand because this method writes through the pointer itself instead of leaving that
    // to Out. The result is then cleared before any other work, so with no image selected, or when
    // making the picture fails, the caller finds null and not an old pointer.
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Safe([&] {
        // The selection is tested first, so a picture is made only from the handle of an image
        // that exists.
        if (control_->HasSelectedImage()) *Value = NewTwainPicture(control_->BMPHandle());
    });
}

// The format follows from the extension of the name; one that names no supported format raises
// EInvalidFormat. The text is converted inside the lambda, so a failure there takes the same way
// out as one from the control.
HRESULT TTwain::SaveToFile(BSTR FileName) {
    return Safe([&] { control_->SaveToFile(Text(FileName)); });
}

HRESULT TTwain::get_JPEGQuality(LONG* Value) {
    return Out(Value, [&] { return control_->JPEGQuality(); });
}

// The control clamps to 1..100, so a put of 0 reads back as 1 and a put of 150 as 100.
HRESULT TTwain::put_JPEGQuality(LONG Value) {
    return Safe([&] { control_->SetJPEGQuality(Value); });
}

// The control gives a signed 8-bit code, while put_PixelType hands it an unsigned one.
HRESULT TTwain::get_PixelType(TxPixelType* Value) {
    return Out(Value, [&] { return control_->PixelType(); });
}

// Only the low 8 bits get through: 257 arrives as 1, the same as a put of 1.
HRESULT TTwain::put_PixelType(TxPixelType Value) {
    return Safe([&] { control_->SetPixelType(Code(Value)); });
}

// The question is narrowed in the same way as the put, so the answer for a code holds for what
// put_PixelType would really pass on.
HRESULT TTwain::get_PixelTypeAllowed(TxPixelType PixType, VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->PixelTypeAllowed(Code(PixType)); });
}

// The index goes to the control unchanged; no range is checked here.
HRESULT TTwain::get_DeviceName(LONG Index, BSTR* Value) {
    return OutText(Value, [&] { return control_->DeviceName(Index); });
}

HRESULT TTwain::get_ShowProgress(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ShowProgress(); });
}

HRESULT TTwain::put_ShowProgress(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetShowProgress(Value != 0); });
}

HRESULT TTwain::get_Connected(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->Connected(); });
}

HRESULT TTwain::get_Units(TxTwainUnits* Value) {
    return Out(Value, [&] { return control_->Units(); });
}

HRESULT TTwain::put_Units(TxTwainUnits Value) {
    return Safe([&] { control_->SetUnits(Code(Value)); });
}

HRESULT TTwain::get_Resolution(double* Value) {
    return Out(Value, [&] { return control_->Resolution(); });
}

// Has an effect only once a client exists, for example after get_Resolution or get_DeviceCount has
// been called.
HRESULT TTwain::put_Resolution(double Value) {
    return Safe([&] { control_->SetResolution(Value); });
}

HRESULT TTwain::get_ResolutionMin(double* Value) {
    return Out(Value, [&] { return control_->ResolutionMin(); });
}

HRESULT TTwain::get_ResolutionMax(double* Value) {
    return Out(Value, [&] { return control_->ResolutionMax(); });
}

HRESULT TTwain::get_ResolutionStep(double* Value) {
    return Out(Value, [&] { return control_->ResolutionStep(); });
}

HRESULT TTwain::get_UnitsAllowed(TxTwainUnits UnitType, VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->UnitsAllowed(Code(UnitType)); });
}

HRESULT TTwain::get_ImageLeft(double* Value) {
    return Out(Value, [&] { return control_->ImageLeft(); });
}

HRESULT TTwain::put_ImageLeft(double Value) {
    return Safe([&] { control_->SetImageLeft(Value); });
}

HRESULT TTwain::get_ImageTop(double* Value) {
    return Out(Value, [&] { return control_->ImageTop(); });
}

HRESULT TTwain::put_ImageTop(double Value) {
    return Safe([&] { control_->SetImageTop(Value); });
}

HRESULT TTwain::get_ImageRight(double* Value) {
    return Out(Value, [&] { return control_->ImageRight(); });
}

HRESULT TTwain::put_ImageRight(double Value) {
    return Safe([&] { control_->SetImageRight(Value); });
}

HRESULT TTwain::get_ImageBottom(double* Value) {
    return Out(Value, [&] { return control_->ImageBottom(); });
}

HRESULT TTwain::put_ImageBottom(double Value) {
    return Safe([&] { control_->SetImageBottom(Value); });
}

HRESULT TTwain::Copy() {
    return Safe([&] { control_->Copy(); });
}

// Does not create a client, unlike SelectDeviceByName: without one the control gives a fixed
// answer.
HRESULT TTwain::SelectDevice(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->SelectDevice(); });
}

// Can be polled without side effects on the client, since it never creates one. While an
// acquisition runs, a further Acquire raises "Twain device is busy acquiring".
HRESULT TTwain::get_Busy(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->Busy(); });
}

HRESULT TTwain::get_XResolution(double* Value) {
    return Out(Value, [&] { return control_->XResolution(); });
}

HRESULT TTwain::put_XResolution(double Value) {
    return Safe([&] { control_->SetXResolution(Value); });
}

HRESULT TTwain::get_XResolutionMin(double* Value) {
    return Out(Value, [&] { return control_->XResolutionMin(); });
}

HRESULT TTwain::get_XResolutionMax(double* Value) {
    return Out(Value, [&] { return control_->XResolutionMax(); });
}

HRESULT TTwain::get_XResolutionStep(double* Value) {
    return Out(Value, [&] { return control_->XResolutionStep(); });
}

HRESULT TTwain::get_YResolution(double* Value) {
    return Out(Value, [&] { return control_->YResolution(); });
}

HRESULT TTwain::put_YResolution(double Value) {
    return Safe([&] { control_->SetYResolution(Value); });
}

HRESULT TTwain::get_YResolutionMin(double* Value) {
    return Out(Value, [&] { return control_->YResolutionMin(); });
}

HRESULT TTwain::get_YResolutionMax(double* Value) {
    return Out(Value, [&] { return control_->YResolutionMax(); });
}

HRESULT TTwain::get_YResolutionStep(double* Value) {
    return Out(Value, [&] { return control_->YResolutionStep(); });
}

// The order is left, right, top, bottom, not the left, top, right, bottom in which the single
// properties stand above. All four are doubles, so the compiler does not notice a swap.
HRESULT TTwain::SetImageLayout(double Left, double Right, double Top, double Bottom) {
    return Safe([&] { control_->SetImageLayout(Left, Right, Top, Bottom); });
}

HRESULT TTwain::get_AppName(BSTR* Value) {
    return OutText(Value, [&] { return control_->AppName(); });
}

// AppName has no declared default in the saved state, so whatever is set here is written each
// time.
HRESULT TTwain::put_AppName(BSTR Value) {
    return Safe([&] { control_->SetAppName(Text(Value)); });
}

HRESULT TTwain::get_HasADF(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->HasADF(); });
}

HRESULT TTwain::get_UseADF(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->UseADF(); });
}

HRESULT TTwain::put_UseADF(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetUseADF(Value != 0); });
}

HRESULT TTwain::get_MultiImage(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->MultiImage(); });
}

HRESULT TTwain::put_MultiImage(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetMultiImage(Value != 0); });
}

HRESULT TTwain::get_ImageCount(LONG* Value) {
    return Out(Value, [&] { return control_->ImageCount(); });
}

HRESULT TTwain::get_PageCount(LONG* Value) {
    return Out(Value, [&] { return control_->PageCount(); });
}

HRESULT TTwain::get_ImagesToRead(LONG* Value) {
    return Out(Value, [&] { return control_->ImagesToRead(); });
}

HRESULT TTwain::put_ImagesToRead(LONG Value) {
    return Safe([&] { control_->SetImagesToRead(Value); });
}

HRESULT TTwain::get_KeepImages(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->KeepImages(); });
}

HRESULT TTwain::put_KeepImages(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetKeepImages(Value != 0); });
}

HRESULT TTwain::get_SelectedImage(LONG* Value) {
    return Out(Value, [&] { return control_->SelectedImage(); });
}

// Counts as a source write, so without a client the new selection is lost, whereas
// get_SelectedImage still gives an answer.
HRESULT TTwain::put_SelectedImage(LONG Value) {
    return Safe([&] { control_->SetSelectedImage(Value); });
}

HRESULT TTwain::SaveMultiPageTIF(BSTR FileName) {
    return Safe([&] { control_->SaveMultiPageTIF(Text(FileName)); });
}

// Source comes before destination, and the page number is passed on as it is, without a check
// here.
HRESULT TTwain::InsertTIF(BSTR Source, BSTR Dest, LONG Page) {
    return Safe([&] { control_->InsertTIF(Text(Source), Text(Dest), Page); });
}

HRESULT TTwain::get_AutoDeskew(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->AutoDeskew(); });
}

HRESULT TTwain::put_AutoDeskew(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetAutoDeskew(Value != 0); });
}

HRESULT TTwain::get_Contrast(double* Value) {
    return Out(Value, [&] { return control_->Contrast(); });
}

HRESULT TTwain::put_Contrast(double Value) {
    return Safe([&] { control_->SetContrast(Value); });
}

HRESULT TTwain::get_ContrastMin(double* Value) {
    return Out(Value, [&] { return control_->ContrastMin(); });
}

HRESULT TTwain::get_ContrastMax(double* Value) {
    return Out(Value, [&] { return control_->ContrastMax(); });
}

HRESULT TTwain::get_ContrastStep(double* Value) {
    return Out(Value, [&] { return control_->ContrastStep(); });
}

HRESULT TTwain::get_Brightness(double* Value) {
    return Out(Value, [&] { return control_->Brightness(); });
}

HRESULT TTwain::put_Brightness(double Value) {
    return Safe([&] { control_->SetBrightness(Value); });
}

HRESULT TTwain::get_BrightnessMin(double* Value) {
    return Out(Value, [&] { return control_->BrightnessMin(); });
}

HRESULT TTwain::get_BrightnessMax(double* Value) {
    return Out(Value, [&] { return control_->BrightnessMax(); });
}

HRESULT TTwain::get_BrightnessStep(double* Value) {
    return Out(Value, [&] { return control_->BrightnessStep(); });
}

HRESULT TTwain::get_AutoBright(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->AutoBright(); });
}

HRESULT TTwain::put_AutoBright(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetAutoBright(Value != 0); });
}

HRESULT TTwain::SaveMultiPagePDF(BSTR FileName) {
    return Safe([&] { control_->SaveMultiPagePDF(Text(FileName)); });
}

// Adds to the PDF pages stored in the control, which WritePDF later writes to a file and ClearPDF
// discards. The TIFF pages of AddToTIF are a separate collection.
HRESULT TTwain::AddToPDF(LONG Page) {
    return Safe([&] { control_->AddToPDF(Page); });
}

HRESULT TTwain::WritePDF(BSTR FileName) {
    return Safe([&] { control_->WritePDF(Text(FileName)); });
}

HRESULT TTwain::ClearPDF() {
    return Safe([&] { control_->ClearPDF(); });
}

// A LONG and not a boolean: the control's number reaches the caller as it is, without being
// reduced to true or false.
HRESULT TTwain::get_DuplexSupported(LONG* Value) {
    return Out(Value, [&] { return control_->DuplexSupported(); });
}

HRESULT TTwain::get_DuplexEnabled(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->DuplexEnabled(); });
}

HRESULT TTwain::put_DuplexEnabled(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetDuplexEnabled(Value != 0); });
}

HRESULT TTwain::Clear() {
    return Safe([&] { control_->Clear(); });
}

// The answer can change when a client appears: the stored copy starts False, but every new client
// starts with True and is then the one that is asked.
HRESULT TTwain::get_ClearBeforeAcquire(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ClearBeforeAcquire(); });
}

// A value put while no client exists is not carried into the next client, so it has to be put
// again once there is one.
HRESULT TTwain::put_ClearBeforeAcquire(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetClearBeforeAcquire(Value != 0); });
}

HRESULT TTwain::AddToTIF(LONG Page) {
    return Safe([&] { control_->AddToTIF(Page); });
}

HRESULT TTwain::WriteTIF(BSTR FileName) {
    return Safe([&] { control_->WriteTIF(Text(FileName)); });
}

HRESULT TTwain::ClearTIF() {
    return Safe([&] { control_->ClearTIF(); });
}

HRESULT TTwain::get_Threshold(double* Value) {
    return Out(Value, [&] { return control_->Threshold(); });
}

HRESULT TTwain::put_Threshold(double Value) {
    return Safe([&] { control_->SetThreshold(Value); });
}

HRESULT TTwain::Invert() {
    return Safe([&] { control_->Invert(); });
}

HRESULT TTwain::get_MaxWidth(double* Value) {
    return Out(Value, [&] { return control_->MaxWidth(); });
}

HRESULT TTwain::get_MaxHeight(double* Value) {
    return Out(Value, [&] { return control_->MaxHeight(); });
}

// May be called from an event handler and while Acquire is still waiting; that Acquire then
// returns. The control stays usable, since the next source read creates a new client. If the
// source refuses to close twice, the client is kept and the error passes on.
HRESULT TTwain::Unload() {
    return Safe([&] { control_->Unload(); });
}

HRESULT TTwain::get_ADFLoaded(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ADFLoaded(); });
}

// Judges the selected image by the tolerance and border set below. The starting tolerance of 100
// parts per million is 0.01 percent of full darkness, and the starting border of 5 percent skips
// 50 pixels at each side of an image 1000 pixels wide.
HRESULT TTwain::get_IsBlank(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->IsBlank(); });
}

HRESULT TTwain::get_BlankTol(LONG* Value) {
    return Out(Value, [&] { return control_->BlankTol(); });
}

// Stored as given, without a clamp, in contrast to put_BlankBorder.
HRESULT TTwain::put_BlankTol(LONG Value) {
    return Safe([&] { control_->SetBlankTol(Value); });
}

HRESULT TTwain::InsertPDF(BSTR Source, BSTR Dest, LONG Page) {
    return Safe([&] { control_->InsertPDF(Text(Source), Text(Dest), Page); });
}

HRESULT TTwain::get_KeepInterfaceOpen(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->KeepInterfaceOpen(); });
}

HRESULT TTwain::put_KeepInterfaceOpen(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetKeepInterfaceOpen(Value != 0); });
}

HRESULT TTwain::get_FileFormatAllowed(TxFileFormat FileType, VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->FileFormatAllowed(Code(FileType)); });
}

HRESULT TTwain::get_FileTransferSupported(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->FileTransferSupported(); });
}

// Holds its own reference for the same reason as Acquire. The name is turned into a string that
// lives until the control's call returns, so the wait loop does not depend on the caller's BSTR.
HRESULT TTwain::AcquireToFile(BSTR FileName) {
    AddRef();
    const HRESULT hr = Safe([&] { control_->AcquireToFile(Text(FileName)); });
    Release();
    return hr;
}

HRESULT TTwain::get_FileFormat(TxFileFormat* Value) {
    return Out(Value, [&] { return control_->FileFormat(); });
}

// Narrowed to 8 bits and dropped without a client, like the pixel type and the units.
HRESULT TTwain::put_FileFormat(TxFileFormat Value) {
    return Safe([&] { control_->SetFileFormat(Code(Value)); });
}

HRESULT TTwain::get_BlankBorder(double* Value) {
    return Out(Value, [&] { return control_->BlankBorder(); });
}

// The control limits the value to 0..40: a negative number or NaN becomes 0, and 60 becomes 40,
// which still leaves the middle 20 percent of each dimension to be tested.
HRESULT TTwain::put_BlankBorder(double Value) {
    return Safe([&] { control_->SetBlankBorder(Value); });
}

HRESULT TTwain::get_AutoBorder(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->AutoBorder(); });
}

HRESULT TTwain::put_AutoBorder(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetAutoBorder(Value != 0); });
}

HRESULT TTwain::get_PDFTitle(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFTitle; });
}

// The four PDF texts are members of the control, not of the client, so they can be set before any
// client exists. They have no row in the saved state.
HRESULT TTwain::put_PDFTitle(BSTR Value) {
    return Safe([&] { control_->PDFTitle = Text(Value); });
}

HRESULT TTwain::get_PDFSubject(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFSubject; });
}

HRESULT TTwain::put_PDFSubject(BSTR Value) {
    return Safe([&] { control_->PDFSubject = Text(Value); });
}

HRESULT TTwain::get_PDFAuthor(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFAuthor; });
}

HRESULT TTwain::put_PDFAuthor(BSTR Value) {
    return Safe([&] { control_->PDFAuthor = Text(Value); });
}

HRESULT TTwain::get_PDFKeywords(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFKeywords; });
}

HRESULT TTwain::put_PDFKeywords(BSTR Value) {
    return Safe([&] { control_->PDFKeywords = Text(Value); });
}

HRESULT TTwain::get_MICREnabled(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->MICREnabled(); });
}

HRESULT TTwain::put_MICREnabled(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetMICREnabled(Value != 0); });
}

HRESULT TTwain::get_MICRHandle(LONG* Value) {
    return Out(Value, [&] { return control_->MICRHandle(); });
}

// Belongs to the source reads, so it makes sure of a client before it looks for the name.
HRESULT TTwain::SelectDeviceByName(BSTR Name, VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->SelectDeviceByName(Text(Name)); });
}
