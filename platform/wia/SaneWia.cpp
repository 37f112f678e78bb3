#include "platform/wia/SaneWia.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneDiscovery.h"
#include "platform/sane/SaneFrames.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/ProgressDialog.h"
#include "platform/wia/WiaObjects.h"
#include "platform/wia/WiaPages.h"

namespace {

// An id is this prefix followed by the SANE device name. Devices builds it and CreateDevice strips
// it, so both must use the same text.
constexpr std::string_view kIdPrefix = "sane:";
constexpr size_t kBandBytes = 64 * 1024;
// Band offsets are 32-bit: a page past this could not be sent whole.
constexpr size_t kMostPageBytes = INT32_MAX / 2;

// A frame of unknown length may take the page cap, and must end there.
size_t FrameBytes(const SANE_Parameters& parameters) {
    const size_t announced = SaneFrameBytes(parameters);
    return announced > 0 ? announced : kMostPageBytes;
}

// One flag for the whole process, on at the start. While it is off, Devices returns an empty list
// and CreateDevice refuses every id.
bool& ListedFlag() {
    static bool listed = true;
    return listed;
}

// Device names by id, from the last look at the devices, for the dialogs.
std::map<std::string, std::string>& KnownNames() {
    // Entries are added or renamed but not removed, so a device that has left the list keeps its
    // name here.
    static std::map<std::string, std::string> names;
    return names;
}

std::string VersionText(SANE_Int code) {
    // SANE packs the three numbers into one word: 0x01000020 becomes "1.0.32".
    return std::to_string(SANE_VERSION_MAJOR(code)) + "." + std::to_string(SANE_VERSION_MINOR(code)) + "." +
           std::to_string(SANE_VERSION_BUILD(code));
}

using TOption = SaneProtocol::OptionInfo;

// SANE's outcomes as the virtual device reports them: the feeder's end, a
// jam, and for everything else the device out of reach.
HRESULT ResultOf(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_GOOD: return S_OK;
    case SANE_STATUS_CANCELLED: return S_FALSE;
    case SANE_STATUS_NO_DOCS: return WIA_ERROR_PAPER_EMPTY;
    case SANE_STATUS_JAMMED: return WIA_ERROR_PAPER_JAM;
    case SANE_STATUS_INVAL: return E_INVALIDARG;
    default: return WIA_ERROR_OFFLINE;
    }
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

bool IsFeederSource(std::string_view source) {
    // "ADF Front" and "Automatic Document Feeder" qualify, while "ADF Duplex" and "ADF Back" do
    // not, so a feeder scan uses a one-sided source.
    return (ContainsNoCase(source, "adf") || ContainsNoCase(source, "feeder")) && !ContainsNoCase(source, "duplex") &&
           !ContainsNoCase(source, "back");
}

// The value must be in the option's raw form, fixed-point where the option is. A range is tested
// by its limits alone, and an option with neither a range nor a word list takes every value.
bool Allows(const TOption& option, SANE_Word value) {
    if (option.constraint == SANE_CONSTRAINT_RANGE) return value >= option.range.min && value <= option.range.max;
    if (option.constraint == SANE_CONSTRAINT_WORD_LIST)
        return std::find(option.words.begin(), option.words.end(), value) != option.words.end();
    return true;
}

// The value arrives in 64 bits so that a large window position is cut to the limit instead of
// wrapping around when narrowed.
SANE_Word Clamped(const TOption& option, int64_t value) {
    if (option.constraint != SANE_CONSTRAINT_RANGE) return SANE_Word(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return SANE_Word(std::clamp<int64_t>(value, option.range.min, option.range.max));
}

SANE_Word WordOf(const TOption& option, LONG number) {
    // Fixed-point words carry 16 fraction bits, so 300 dpi becomes 19660800.
    return option.type == SANE_TYPE_FIXED ? SANE_FIX(number) : number;
}

// Pixels at the resolution in the option's unit: millimetres, rounded to
// the nearest (or up, so a window end keeps its last pixel), or pixels.
int64_t GeometryValue(const TOption& option, int64_t pixels, LONG dpi, bool roundUp) {
    const int64_t scale = option.type == SANE_TYPE_FIXED ? 65536 : 1;
    if (option.unit == SANE_UNIT_PIXEL) return pixels * scale;
    // An inch is 25.4 mm; both sides are scaled by ten to stay in integers. For a whole-millimetre
    // option, 100 pixels at 300 dpi are 25400 / 3000, or 8.47: the nearest value is 8, rounded up
    // it is 9.
    const int64_t numerator = pixels * 254 * scale;
    const int64_t denominator = int64_t(std::max<LONG>(dpi, 1)) * 10;
    return roundUp ? (numerator + denominator - 1) / denominator : (2 * numerator + denominator) / (2 * denominator);
}

struct TModeSetting {
    std::string mode;
    SANE_Word depth = 0;  // 0: as the mode has it
};

// An open SANE device, in a worker process of its own, and the settings the
// client wrote to its two items. A worker that hangs or dies fails the
// transfer it was in, the user is told why, and the next transfer opens the
// device afresh with the same settings.
class TSaneScanner {
public:
    TSaneScanner(std::unique_ptr<SaneDevice> device, std::string name)
        : device_(std::move(device)), name_(std::move(name)), progress_(name_) {
        device_->SetCancelled([this] { return progress_.Cancelled() || stopAsked_; });
        SetInitialProperties();
    }
    ~TSaneScanner() {
        device_->Close();
        Faulted();
    }
    TSaneScanner(const TSaneScanner&) = delete;
    TSaneScanner& operator=(const TSaneScanner&) = delete;

    const std::string& Name() const { return name_; }
    // Tells the user once when the device's worker hung or died.
    bool Faulted();
    void Rest() { device_->Rest(); }
    // This hands out the live map and checks nothing; callers ask Accepts before they store a
    // client's value.
    std::map<PROPID, LONG>& Properties(bool root) { return root ? rootProperties_ : imageProperties_; }
    bool Accepts(bool root, PROPID id, const PROPVARIANT& value) const;
    HRESULT Transfer(IWiaDataCallback* callback);

private:
    const TOption* Option(const char* name, SANE_Int& index) const;
    std::vector<std::string> StringChoices(const char* name) const;
    std::optional<SANE_Word> Word(const char* name) const;
    std::string Text(const char* name) const;
    SANE_Status SetWord(const char* name, SANE_Word value);
    SANE_Status SetText(const char* name, const std::string& value);

    std::optional<TModeSetting> ModeFor(LONG dataType) const;
    std::optional<std::string> SourceFor(LONG handling) const;
    bool ResolutionAllowed(LONG dpi) const;
    LONG CurrentDpi() const;
    void SetInitialProperties();

    HRESULT ApplySettings(LONG& dpi);
    HRESULT SendPages(IWiaDataCallback* callback, LONG wanted, LONG dpi);
    HRESULT ScanPage(LONG dpi, TBandSender& client, std::vector<uint8_t>& bmp);
    // The bytes of a frame the page keeps: the rows of the extent asked, at
    // most; all the device delivers when it does not know its length.
    size_t KeptBytes(const SANE_Parameters& parameters) const;
    // The scan area's height in pixels at the resolution.
    LONG AreaHeight(LONG dpi) const;
    SANE_Status ReadFrame(const SANE_Parameters& parameters, TBandSender& client, std::vector<uint8_t>& raw);
    std::vector<uint8_t> MemoryBmp(const SANE_Parameters& parameters, const std::vector<uint8_t>& raw, LONG dpi);

    LONG Image(PROPID id) const { return imageProperties_.at(id); }

    std::unique_ptr<SaneDevice> device_;
    std::string name_;
    TProgressDialog progress_;
    bool stopAsked_ = false;  // the client's callback answered stop
    std::map<PROPID, LONG> rootProperties_;
    std::map<PROPID, LONG> imageProperties_;
};

bool TSaneScanner::Faulted() {
    // The result says whether a message was shown. Transfer and CreateDevice use it to turn an
    // apparent success into a failure.
    const SaneFault fault = device_->TakeFault();
    if (fault == SaneFault::None) return false;
    ShowMessage(SaneFaultText(fault));
    return true;
}

// A device lost with its worker opens again at its next use, once the
// user has been told.
const TOption* TSaneScanner::Option(const char* name, SANE_Int& index) const {
    if (!device_->IsOpen() && !device_->FaultPending()) device_->Open();
    const std::vector<TOption>& options = device_->Options();
    // SANE keeps the number of options in option 0, so the search starts at 1. An inactive option
    // counts as missing, and since activity can depend on the mode, the answer may differ after a
    // setting changes.
    for (SANE_Int i = 1; size_t(i) < options.size(); ++i) {
        const TOption& option = options[size_t(i)];
        if (option.name == name && SANE_OPTION_IS_ACTIVE(option.cap)) {
            index = i;
            return &option;
        }
    }
    return nullptr;
}

std::vector<std::string> TSaneScanner::StringChoices(const char* name) const {
    SANE_Int index = 0;
    const TOption* option = Option(name, index);
    if (!option || option->type != SANE_TYPE_STRING || option->constraint != SANE_CONSTRAINT_STRING_LIST)
        return {};
    return option->strings;
}

std::optional<SANE_Word> TSaneScanner::Word(const char* name) const {
    SANE_Int index = 0;
    const TOption* option = Option(name, index);
    SANE_Word value = 0;
    // The word comes back raw, so a fixed-point value is still scaled by 65536. Options holding an
    // array of words are refused by the size test, as there is room for just one.
    if (!option || (option->type != SANE_TYPE_INT && option->type != SANE_TYPE_FIXED) ||
        option->size != sizeof(SANE_Word) ||
        device_->Get(index, &value) != SANE_STATUS_GOOD)
        return std::nullopt;
    return value;
}

std::string TSaneScanner::Text(const char* name) const {
    SANE_Int index = 0;
    const TOption* option = Option(name, index);
    if (!option || option->type != SANE_TYPE_STRING || option->size <= 0) return {};
    // The extra zero byte ends the text even if the device fills the option's full size.
    std::vector<char> value(size_t(option->size) + 1, '\0');
    if (device_->Get(index, value.data()) != SANE_STATUS_GOOD)
        return {};
    return value.data();
}

// An option the scanner does not let software set keeps its value.
SANE_Status TSaneScanner::SetWord(const char* name, SANE_Word value) {
    SANE_Int index = 0;
    const TOption* option = Option(name, index);
    // A missing option is reported as a failure, unlike one that is present but cannot be set by
    // software.
    if (!option) return SANE_STATUS_UNSUPPORTED;
    if (!(option->cap & SANE_CAP_SOFT_SELECT)) return SANE_STATUS_GOOD;
    return device_->Set(index, &value);
}

// Set only when it differs: selecting a feeder again may count as reloading it.
SANE_Status TSaneScanner::SetText(const char* name, const std::string& value) {
    if (Text(name) == value) return SANE_STATUS_GOOD;
    SANE_Int index = 0;
    const TOption* option = Option(name, index);
    // The option's size includes the closing zero, so a size of 6 holds "Color" but nothing
    // longer.
    if (!option || option->size <= 0 || value.size() >= size_t(option->size)) return SANE_STATUS_INVAL;
    if (!(option->cap & SANE_CAP_SOFT_SELECT)) return SANE_STATUS_GOOD;
    std::vector<char> buffer(size_t(option->size), '\0');
    std::copy(value.begin(), value.end(), buffer.begin());
    return device_->Set(index, buffer.data());
}

// Lineart comes as the scanner's lineart mode, else as grey at one bit.
std::optional<TModeSetting> TSaneScanner::ModeFor(LONG dataType) const {
    const std::vector<std::string> modes = StringChoices(SANE_NAME_SCAN_MODE);
    auto has = [&](const char* mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
    SANE_Int index = 0;
    const TOption* depth = Option(SANE_NAME_BIT_DEPTH, index);
    // Zero stands both for a scanner without a depth option and for a depth it does not allow.
    // Colour and grey then leave the depth alone, while the one-bit grey route is given up.
    auto depthIf = [&](SANE_Word bits) { return depth && Allows(*depth, bits) ? bits : 0; };
    switch (dataType) {
    case WIA_DATA_COLOR:
        if (has(SANE_VALUE_SCAN_MODE_COLOR)) return TModeSetting{SANE_VALUE_SCAN_MODE_COLOR, depthIf(8)};
        break;
    case WIA_DATA_GRAYSCALE:
        if (has(SANE_VALUE_SCAN_MODE_GRAY)) return TModeSetting{SANE_VALUE_SCAN_MODE_GRAY, depthIf(8)};
        break;
    case WIA_DATA_THRESHOLD:
        if (has(SANE_VALUE_SCAN_MODE_LINEART)) return TModeSetting{SANE_VALUE_SCAN_MODE_LINEART, 0};
        if (has(SANE_VALUE_SCAN_MODE_GRAY) && depthIf(1)) return TModeSetting{SANE_VALUE_SCAN_MODE_GRAY, 1};
        break;
    default: break;
    }
    return std::nullopt;
}

// The source to select for the paper handling; "" when the scanner has no
// source to choose (a flatbed only).
std::optional<std::string> TSaneScanner::SourceFor(LONG handling) const {
    const std::vector<std::string> sources = StringChoices(SANE_NAME_SCAN_SOURCE);
    // An empty text means the handling works with nothing to select, and nullopt means it is not
    // available. ApplySettings skips the selection for both, but Accepts refuses just the second.
    if (sources.empty()) return handling == FLATBED ? std::optional<std::string>("") : std::nullopt;
    auto first = [&](auto wanted) -> std::optional<std::string> {
        auto found = std::find_if(sources.begin(), sources.end(), wanted);
        return found == sources.end() ? std::nullopt : std::optional<std::string>(*found);
    };
    if (handling == FEEDER) return first(IsFeederSource);
    if (handling != FLATBED) return std::nullopt;
    if (auto flatbed = first([](const std::string& s) { return ContainsNoCase(s, "flatbed"); })) return flatbed;
    // Without a source called flatbed, the first one that is no feeder serves: of "ADF Duplex" and
    // "Normal" it takes "Normal". The extra "adf" test is needed because IsFeederSource says no to
    // duplex sources.
    return first([](const std::string& s) { return !IsFeederSource(s) && !ContainsNoCase(s, "adf"); });
}

bool TSaneScanner::ResolutionAllowed(LONG dpi) const {
    SANE_Int index = 0;
    const TOption* option = Option(SANE_NAME_SCAN_RESOLUTION, index);
    // Above 32767 the number would not fit the whole part of a signed 16.16 fixed-point word.
    return option && dpi > 0 && dpi <= 32767 && Allows(*option, WordOf(*option, dpi));
}

LONG TSaneScanner::CurrentDpi() const {
    SANE_Int index = 0;
    const TOption* option = Option(SANE_NAME_SCAN_RESOLUTION, index);
    const std::optional<SANE_Word> word = Word(SANE_NAME_SCAN_RESOLUTION);
    if (!option || !word) return 0;
    // Adding 32768, half of a fixed-point unit, rounds to the nearest: 299.6 reads as 300, where
    // the shift alone would give 299.
    return option->type == SANE_TYPE_FIXED ? LONG((*word + 32768) >> 16) : *word;
}

// What the scanner is set to now: its mode, resolution and window.
void TSaneScanner::SetInitialProperties() {
    // Image and Transfer read the maps with at(), which throws for a missing id, so every property
    // they use needs a value from here on.
    rootProperties_[WIA_DPS_DOCUMENT_HANDLING_SELECT] = SourceFor(FLATBED) ? FLATBED : FEEDER;
    rootProperties_[WIA_DPS_PAGES] = 1;
    const std::string mode = Text(SANE_NAME_SCAN_MODE);
    // A scanner without a depth option gives an empty optional, which does not equal 1.
    const bool oneBit = Word(SANE_NAME_BIT_DEPTH) == 1;
    imageProperties_[WIA_IPA_DATATYPE] = mode == SANE_VALUE_SCAN_MODE_COLOR ? WIA_DATA_COLOR
                                         : mode == SANE_VALUE_SCAN_MODE_LINEART || oneBit ? WIA_DATA_THRESHOLD
                                                                                         : WIA_DATA_GRAYSCALE;
    const LONG dpi = CurrentDpi();
    imageProperties_[WIA_IPS_XRES] = dpi;
    imageProperties_[WIA_IPS_YRES] = dpi;
    imageProperties_[WIA_IPS_XPOS] = 0;
    imageProperties_[WIA_IPS_YPOS] = 0;
    // Before a scan has started, SANE gives these values as an estimate. They are good enough for
    // first settings, and ScanPage asks again after the start.
    SANE_Parameters parameters{};
    const bool known = device_->Parameters(parameters) == SANE_STATUS_GOOD;
    // The fallback of 1 is the smallest extent that Accepts allows.
    imageProperties_[WIA_IPS_XEXTENT] = known && parameters.pixels_per_line > 0 ? parameters.pixels_per_line : 1;
    // A device that does not know its page length is set to its whole area.
    imageProperties_[WIA_IPS_YEXTENT] = known && parameters.lines > 0 ? parameters.lines : AreaHeight(dpi);
    imageProperties_[WIA_IPA_TYMED] = TYMED_CALLBACK;
}

bool TSaneScanner::Accepts(bool root, PROPID id, const PROPVARIANT& value) const {
    // The format is the one property whose value is a GUID behind a pointer, so it is judged
    // before the integer types. The root has no format and falls through to a refusal.
    if (!root && id == WIA_IPA_FORMAT)
        return value.vt == VT_CLSID && value.puuid && *value.puuid == WiaImgFmt_MEMORYBMP;
    if (value.vt != VT_I4 && value.vt != VT_UI4) return false;
    const LONG v = value.lVal;
    if (root) {
        // A handling is accepted if the scanner offers a source for it, or if it is the flatbed of
        // a scanner with no sources to choose from.
        if (id == WIA_DPS_DOCUMENT_HANDLING_SELECT) return (v == FEEDER || v == FLATBED) && SourceFor(v);
        return id == WIA_DPS_PAGES && v >= 0;
    }
    switch (id) {
    // Data type and resolution depend on the scanner's options, so these cases may query the
    // device, while positions and extents are checked just for their lower bound. ApplySettings
    // later clamps the corners to the real range.
    case WIA_IPA_DATATYPE: return ModeFor(v).has_value();
    case WIA_IPA_TYMED: return v == TYMED_CALLBACK || v == TYMED_MULTIPAGE_CALLBACK;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES: return ResolutionAllowed(v);
    case WIA_IPS_XPOS:
    case WIA_IPS_YPOS: return v >= 0;
    case WIA_IPS_XEXTENT:
    case WIA_IPS_YEXTENT: return v >= 1;
    default: return false;
    }
}

// Mode first, as it changes what the other options allow; the window's
// corners last, at the resolution the scanner took.
HRESULT TSaneScanner::ApplySettings(LONG& dpi) {
    SANE_Status status = SANE_STATUS_GOOD;
    // After a failure the remaining settings are still tried, but the first bad status decides the
    // result.
    auto keepFirstFailure = [&](SANE_Status result) {
        if (status == SANE_STATUS_GOOD) status = result;
    };
    if (const auto mode = ModeFor(Image(WIA_IPA_DATATYPE))) {
        keepFirstFailure(SetText(SANE_NAME_SCAN_MODE, mode->mode));
        if (mode->depth) keepFirstFailure(SetWord(SANE_NAME_BIT_DEPTH, mode->depth));
    }
    const auto source = SourceFor(rootProperties_.at(WIA_DPS_DOCUMENT_HANDLING_SELECT));
    if (source && !source->empty()) keepFirstFailure(SetText(SANE_NAME_SCAN_SOURCE, *source));
    SANE_Int index = 0;
    if (const TOption* option = Option(SANE_NAME_SCAN_RESOLUTION, index))
        keepFirstFailure(SetWord(SANE_NAME_SCAN_RESOLUTION, WordOf(*option, Image(WIA_IPS_XRES))));
    // The scanner may settle on another resolution than the one asked. If 310 was asked and it
    // took 300, the corners below and the BMP have to use 300, or the window would be the wrong
    // size. When it cannot be read back, the asked value stands in.
    dpi = CurrentDpi() > 0 ? CurrentDpi() : Image(WIA_IPS_XRES);
    const int64_t left = Image(WIA_IPS_XPOS), top = Image(WIA_IPS_YPOS);
    // SANE wants the far corners as positions, not extents: a left edge of 100 with an extent of
    // 800 sets the right edge to 900.
    const struct {
        const char* name;
        int64_t pixels;
        bool end;
    } corners[] = {{SANE_NAME_SCAN_TL_X, left, false},
                   {SANE_NAME_SCAN_TL_Y, top, false},
                   {SANE_NAME_SCAN_BR_X, left + Image(WIA_IPS_XEXTENT), true},
                   {SANE_NAME_SCAN_BR_Y, top + Image(WIA_IPS_YEXTENT), true}};
    // Each corner is looked up afresh because setting one option can change others. A corner the
    // scanner does not offer is skipped without counting as a failure.
    for (const auto& corner : corners)
        if (const TOption* option = Option(corner.name, index))
            keepFirstFailure(
                SetWord(corner.name, Clamped(*option, GeometryValue(*option, corner.pixels, dpi, corner.end))));
    return ResultOf(status);
}

HRESULT TSaneScanner::Transfer(IWiaDataCallback* callback) {
    const bool feeder = rootProperties_.at(WIA_DPS_DOCUMENT_HANDLING_SELECT) == FEEDER;
    // 0: until the feeder is empty.
    const LONG wanted =
        feeder && Image(WIA_IPA_TYMED) == TYMED_MULTIPAGE_CALLBACK ? rootProperties_.at(WIA_DPS_PAGES) : 1;
    LONG dpi = 0;
    stopAsked_ = false;
    HRESULT result = device_->Open() == SANE_STATUS_GOOD ? ApplySettings(dpi) : WIA_ERROR_OFFLINE;
    if (SUCCEEDED(result)) {
        progress_.Show();
        result = SendPages(callback, wanted, dpi);
        progress_.Hide();
    }
    // A worker lost meanwhile is the reason, whatever the settings it took
    // with it made of the scan; pages sent before stay with the client.
    if (device_->FaultPending()) result = WIA_ERROR_OFFLINE;
    device_->Cancel();
    // A scan that failed already (a jam) keeps its own reason when the
    // worker fails only on the way out.
    if (Faulted() && SUCCEEDED(result)) return WIA_ERROR_OFFLINE;
    return result;
}

// Each page is scanned whole before it is sent, so a scan that fails
// mid-page sends nothing of it. The progress window's Cancel stops the
// transfer as the client's stop does: pages sent stay with the client.
HRESULT TSaneScanner::SendPages(IWiaDataCallback* callback, LONG wanted, LONG dpi) {
    std::unique_ptr<TBandSender> sender;
    TBandSender status(callback, 1);
    auto finish = [&](HRESULT answer) {
        if (answer == S_FALSE) (sender ? *sender : status).Message(IT_MSG_TERMINATION);
        return answer;
    };
    for (LONG page = 0; wanted == 0 || page < wanted; ++page) {
        progress_.SetLine("Page " + std::to_string(page + 1));
        progress_.SetProgress(0, 0);
        std::vector<uint8_t> bmp;
        const HRESULT scanned = ScanPage(dpi, status, bmp);
        if (scanned == WIA_ERROR_PAPER_EMPTY && page > 0) break;
        if (scanned == S_FALSE) return finish(S_FALSE);
        if (FAILED(scanned)) return scanned;
        HRESULT answer = S_OK;
        if (!sender) {
            // The page count is the one asked: 0 while the feeder decides.
            sender = std::make_unique<TBandSender>(callback, int64_t(bmp.size()) * std::max<LONG>(wanted, 1));
            if ((answer = sender->Header(WiaImgFmt_MEMORYBMP, LONG(bmp.size()), wanted)) != S_OK) return finish(answer);
        }
        for (size_t offset = 0; offset < bmp.size(); offset += kBandBytes) {
            const size_t length = std::min(kBandBytes, bmp.size() - offset);
            if ((answer = sender->Send(IT_MSG_DATA, LONG(offset), bmp, offset, length)) != S_OK) return finish(answer);
        }
        if ((answer = sender->Message(IT_MSG_NEW_PAGE)) != S_OK) return finish(answer);
    }
    return sender->Message(IT_MSG_TERMINATION);
}

HRESULT TSaneScanner::ScanPage(LONG dpi, TBandSender& client, std::vector<uint8_t>& bmp) {
    if (progress_.Cancelled() || stopAsked_) return S_FALSE;
    SANE_Status status = device_->Start();
    SANE_Parameters parameters{};
    if (status == SANE_STATUS_GOOD) status = device_->Parameters(parameters);
    if (status != SANE_STATUS_GOOD) return ResultOf(status);
    const bool grey = parameters.format == SANE_FRAME_GRAY;
    const bool rgb = parameters.format == SANE_FRAME_RGB;
    const int depth = parameters.depth;
    if (!(grey && depth == 1) && !((grey || rgb) && (depth == 8 || depth == 16))) return E_NOTIMPL;
    if (!SaneLineHoldsPixels(parameters)) return E_FAIL;
    if (KeptBytes(parameters) > kMostPageBytes || FrameBytes(parameters) > kMostPageBytes) return E_OUTOFMEMORY;
    std::vector<uint8_t> raw;
    status = ReadFrame(parameters, client, raw);
    if (status != SANE_STATUS_GOOD) return ResultOf(status);
    if (raw.size() >= kMostPageBytes) return E_OUTOFMEMORY;
    bmp = MemoryBmp(parameters, raw, dpi);
    return S_OK;
}

size_t TSaneScanner::KeptBytes(const SANE_Parameters& parameters) const {
    // SANE reports -1 lines when the length is unknown, as with a hand scanner or some feeders.
    if (parameters.lines <= 0) return kMostPageBytes;
    // With 3507 lines announced, an extent of 3300 and 2550 bytes a line, 3300 * 2550 = 8415000
    // bytes are kept.
    return size_t(std::min<LONG>(parameters.lines, Image(WIA_IPS_YEXTENT))) * size_t(parameters.bytes_per_line);
}

LONG TSaneScanner::AreaHeight(LONG dpi) const {
    SANE_Int index = 0;
    const TOption* bottom = Option(SANE_NAME_SCAN_BR_Y, index);
    // Without a range there is no area to measure, and 1 still makes a valid extent.
    if (!bottom || bottom->constraint != SANE_CONSTRAINT_RANGE) return 1;
    const int64_t end = bottom->range.max;
    if (bottom->unit == SANE_UNIT_PIXEL) return LONG(std::max<int64_t>(1, bottom->type == SANE_TYPE_FIXED ? end >> 16 : end));
    const double millimetres = bottom->type == SANE_TYPE_FIXED ? SANE_UNFIX(SANE_Word(end)) : double(end);
    // The lower limit of the range is not subtracted. A bottom edge of 297 mm at 300 dpi gives
    // 3507.87, cut to 3507 pixels.
    return LONG(std::max<int64_t>(1, int64_t(millimetres * std::max<LONG>(dpi, 1) / 25.4)));
}

// Reads the frame to its end; rows beyond the extent asked are read but
// not kept. How much came goes to the progress window and, as a status, to
// the client, whose answer may stop the transfer.
SANE_Status TSaneScanner::ReadFrame(const SANE_Parameters& parameters, TBandSender& client,
                                    std::vector<uint8_t>& raw) {
    const size_t kept = KeptBytes(parameters);
    const size_t frame = FrameBytes(parameters);
    if (parameters.lines > 0) raw.reserve(kept);
    return device_->ReadFrameInto(raw, kept, frame, [&](size_t received) {
        const size_t whole = SaneFrameBytes(parameters);
        progress_.SetProgress(received, whole);
        const LONG percent = whole > 0 ? LONG(uint64_t(received) * 100 / whole) : 0;
        if (client.Status(percent) == S_FALSE) stopAsked_ = true;
    });
}

// The frame's rows as a bottom-up memory BMP, cut to the extent the client
// asked for where the scanner's window came out larger; a device of
// unknown page length gives every row it delivered.
std::vector<uint8_t> TSaneScanner::MemoryBmp(const SANE_Parameters& parameters, const std::vector<uint8_t>& raw,
                                             LONG dpi) {
    const size_t lineBytes = size_t(parameters.bytes_per_line);
    TMemoryBmpShape shape;
    // Samples of 16 bits are reduced to 8 below, so deep colour still makes 24 bits a pixel and
    // deep grey 8.
    shape.bits = parameters.format == SANE_FRAME_RGB ? 24 : parameters.depth == 1 ? 1 : 8;
    shape.width = std::min<LONG>(parameters.pixels_per_line, Image(WIA_IPS_XEXTENT));
    // The division drops an incomplete last line. Counting the rows received, not those announced,
    // keeps the loop inside the data when a frame ends early.
    const LONG rows = LONG(raw.size() / lineBytes);
    shape.height = parameters.lines > 0 ? std::min<LONG>(rows, Image(WIA_IPS_YEXTENT)) : rows;
    shape.dpi = dpi;
    std::vector<uint8_t> bmp = NewMemoryBmp(shape);
    // Samples of 16 bits are in host order: keep the high byte.
    const size_t sampleBytes = parameters.depth == 16 ? 2 : 1;
    // On a little-endian host the sample 0x12AB lies in memory as AB 12, so the high byte is at
    // offset 1. For 8-bit samples the offset is 0.
    const size_t high = sampleBytes == 2 && std::endian::native == std::endian::little ? 1 : 0;
    for (LONG y = 0; y < shape.height; ++y) {
        const uint8_t* source = raw.data() + size_t(y) * lineBytes;
        uint8_t* row = MemoryBmpRow(bmp, shape, y);
        if (shape.bits == 1) {
            // SANE's set bit is black; the palette's index 1 is white.
            const size_t whole = size_t(shape.width) / 8;
            for (size_t i = 0; i < whole; ++i) row[i] = uint8_t(~source[i]);
            // The last byte keeps just the pixels inside the width. For 10 pixels, rest is 2 and
            // the mask's low byte is 0xC0, so the two leftmost bits stay and the padding bits
            // become 0.
            if (const int rest = shape.width % 8) row[whole] = uint8_t(~source[whole] & (0xFF00 >> rest));
        } else if (shape.bits == 8) {
            for (LONG x = 0; x < shape.width; ++x) row[x] = source[size_t(x) * sampleBytes + high];
        } else {
            // A BMP stores blue first and SANE sends red first, so byte 0 of a pixel comes from
            // sample 2 and byte 2 from sample 0.
            for (LONG x = 0; x < shape.width; ++x)
                for (size_t c = 0; c < 3; ++c)
                    row[size_t(x) * 3 + c] = source[(size_t(x) * 3 + 2 - c) * sampleBytes + high];
        }
    }
    return bmp;
}

// The device's root (a folder holding the one image item) and that item.
class TSaneItem final : public TServiceObject,
                        public IWiaItem,
                        public IWiaPropertyStorage,
                        public IWiaDataTransfer {
public:
    // The root takes over the caller's reference to the image item and gives it up in its
    // destructor, so no AddRef happens here.
    TSaneItem(std::shared_ptr<TSaneScanner> scanner, TSaneItem* image)
        : scanner_(std::move(scanner)), image_(image) {}
    ~TSaneItem() override {
        if (image_) image_->Release();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // With three interface bases, IUnknown is answered through IWiaItem each time, as COM
        // identifies an object by that one pointer. The root has no picture of its own and denies
        // the transfer interface.
        if (iid == IID_IUnknown || iid == IID_IWiaItem)
            *object = static_cast<IWiaItem*>(this);
        else if (iid == IID_IWiaPropertyStorage)
            *object = static_cast<IWiaPropertyStorage*>(this);
        else if (iid == IID_IWiaDataTransfer && !IsRoot())
            *object = static_cast<IWiaDataTransfer*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    SERVICE_REFCOUNT

    HRESULT GetItemType(LONG* flags) override {
        if (!flags) return E_POINTER;
        *flags = IsRoot() ? WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice : WiaItemTypeImage | WiaItemTypeFile;
        return S_OK;
    }

    HRESULT EnumChildItems(IEnumWiaItem** children) override {
        if (!children) return E_POINTER;
        *children = IsRoot() ? new TItemEnum({image_}) : nullptr;
        return IsRoot() ? S_OK : E_INVALIDARG;
    }

    HRESULT DeviceDlg(WiaWindowHandle parent, LONG flags, LONG intent, LONG* count, IWiaItem*** items) override;

    HRESULT DeviceCommand(LONG, const GUID* command, IWiaItem** item) override {
        // No command is supported: valid pointers get a null item and E_INVALIDARG.
        if (!command || !item) return E_POINTER;
        *item = nullptr;
        return E_INVALIDARG;
    }

    HRESULT ReadMultiple(ULONG count, const PROPSPEC* specs, PROPVARIANT* values) override {
        if (!specs || !values) return E_POINTER;
        const auto& properties = scanner_->Properties(IsRoot());
        for (ULONG i = 0; i < count; ++i) {
            // A property the item does not have keeps this default value while the call still
            // returns S_OK, so a client has to look at vt to tell.
            values[i] = PROPVARIANT{};
            if (!IsRoot() && specs[i].propid == WIA_IPA_FORMAT) {
                values[i].vt = VT_CLSID;
                // The GUID is returned in COM task memory that passes to the caller, who has to
                // free it.
                values[i].puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
                *values[i].puuid = WiaImgFmt_MEMORYBMP;
            } else if (auto found = properties.find(specs[i].propid); found != properties.end()) {
                values[i].vt = VT_I4;
                values[i].lVal = found->second;
            }
        }
        return S_OK;
    }

    HRESULT WriteMultiple(ULONG count, const PROPSPEC* specs, const PROPVARIANT* values, PROPID) override {
        if (!specs || !values) return E_POINTER;
        HRESULT result = S_OK;
        for (ULONG i = 0; i < count; ++i) {
            // Each value is judged by itself: a refused one makes the call fail, but the good ones
            // before and after it are stored all the same.
            if (!scanner_->Accepts(IsRoot(), specs[i].propid, values[i])) {
                result = E_INVALIDARG;
            } else if (specs[i].propid != WIA_IPA_FORMAT) {
                // The value is kept for the next transfer, and the scanner is not set yet. An
                // accepted format is not stored, as ReadMultiple answers with the one fixed
                // format.
                scanner_->Properties(IsRoot())[specs[i].propid] = values[i].lVal;
            }
        }
        return result;
    }

    HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) override {
        // The size field shows that the client uses the same structure layout. The other fields
        // are not read, so the band size stays kBandBytes whatever the client asks for.
        if (!info || info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO) || !callback) return E_INVALIDARG;
        return scanner_->Transfer(callback);
    }

private:
    bool IsRoot() const { return image_ != nullptr; }

    // Shared by both items, so the device stays open until the last of them is released.
    std::shared_ptr<TSaneScanner> scanner_;
    TSaneItem* image_;  // the root's child; null for the image item itself
};

HRESULT TSaneItem::DeviceDlg(WiaWindowHandle parent, LONG, LONG, LONG* count, IWiaItem*** items) {
    if (!count || !items) return E_POINTER;
    *count = 0;
    *items = nullptr;
    if (!IsRoot()) return E_INVALIDARG;
    auto& p = scanner_->Properties(false);
    LONG dataType = p[WIA_IPA_DATATYPE];
    LONG dpi = p[WIA_IPS_XRES];
    // The dialog works on copies, so cancelling it leaves the stored properties as they were.
    if (!WiaDialogs().AcquireSettings(parent, scanner_->Name(), dataType, dpi)) return S_FALSE;
    PROPVARIANT chosen;
    chosen.vt = VT_I4;
    chosen.lVal = dataType;
    // A choice the scanner does not accept is passed over and the former value stays.
    if (scanner_->Accepts(false, WIA_IPA_DATATYPE, chosen)) p[WIA_IPA_DATATYPE] = dataType;
    chosen.lVal = dpi;
    if (scanner_->Accepts(false, WIA_IPS_XRES, chosen)) {
        // The user changes the resolution, not the scanned area.
        const LONG oldDpi = std::max<LONG>(p[WIA_IPS_XRES], 1);
        // An extent of 1700 pixels at 200 dpi becomes 2550 at 300 dpi, the same 8.5 inches. The
        // product is formed in 64 bits so that it cannot overflow, and the result is kept at 1 or
        // more.
        p[WIA_IPS_XEXTENT] = std::max<LONG>(1, LONG(int64_t(p[WIA_IPS_XEXTENT]) * dpi / oldDpi));
        p[WIA_IPS_YEXTENT] = std::max<LONG>(1, LONG(int64_t(p[WIA_IPS_YEXTENT]) * dpi / oldDpi));
        // Stored after the extents are scaled, since the old resolution is needed for them.
        p[WIA_IPS_XRES] = dpi;
        p[WIA_IPS_YRES] = dpi;
    }
    // The client receives a reference of its own, which it has to release, and an array in task
    // memory, which it has to free.
    image_->AddRef();
    *items = static_cast<IWiaItem**>(CoTaskMemAlloc(sizeof(IWiaItem*)));
    (*items)[0] = image_;
    *count = 1;
    return S_OK;
}

}  // namespace

namespace SaneWia {

void SetListed(bool listed) { ListedFlag() = listed; }
bool Listed() { return ListedFlag(); }

std::vector<TSaneWiaDevice> Devices() {
    std::vector<TSaneWiaDevice> devices;
    if (!Listed()) return devices;
    const std::optional<SaneProtocol::Listing> listing = SaneDiscovery::LatestStartingFirst();
    // Having no listing gives an empty result, not an error.
    if (!listing) return devices;
    for (const SaneProtocol::DeviceInfo& found : listing->devices) {
        // A device without a name could not be opened later, as its id would be the bare prefix.
        if (found.name.empty()) continue;
        TSaneWiaDevice device;
        device.Port = found.name;
        device.Id = std::string(kIdPrefix) + device.Port;
        device.Vendor = found.vendor;
        const std::string& model = found.model;
        // Vendor and model are joined by a space, or whichever is present stands alone; with
        // neither, the SANE name is shown.
        device.Name = device.Vendor.empty() ? model : model.empty() ? device.Vendor : device.Vendor + " " + model;
        if (device.Name.empty()) device.Name = device.Port;
        // The version belongs to the listing as a whole, so it is the same for each device in it.
        device.DriverVersion = VersionText(listing->version);
        KnownNames()[device.Id] = device.Name;
        devices.push_back(device);
    }
    return devices;
}

HRESULT CreateDevice(const std::string& id, IWiaItem** root) {
    if (!root) return E_POINTER;
    *root = nullptr;
    // The bare prefix names no device and is refused along with foreign ids.
    if (!Listed() || !id.starts_with(kIdPrefix) || id.size() == kIdPrefix.size()) return E_INVALIDARG;
    auto device = std::make_unique<SaneDevice>(id.substr(kIdPrefix.size()));
    if (device->Open() != SANE_STATUS_GOOD) {
        // A fault of the worker is explained to the user; any other failure to open is told just
        // through the return code.
        if (const SaneFault fault = device->TakeFault(); fault != SaneFault::None) {
            device->Rest();
            ShowMessage(SaneFaultText(fault));
        }
        return WIA_ERROR_OFFLINE;
    }
    // A client may open an id it remembers before the devices were listed, and then the SANE name
    // serves as the title.
    auto known = KnownNames().find(id);
    const std::string name = known != KnownNames().end() ? known->second : id.substr(kIdPrefix.size());
    auto scanner = std::make_shared<TSaneScanner>(std::move(device), name);
    // Building the scanner queries the device, so its worker can fail even though the opening
    // succeeded. No item is handed out then, and root stays null.
    if (scanner->Faulted()) {
        scanner->Rest();
        return WIA_ERROR_OFFLINE;
    }
    *root = new TSaneItem(scanner, new TSaneItem(scanner, nullptr));
    return S_OK;
}

}  // namespace SaneWia
