// TslTwain: capability negotiation. Every answer of the source is copied
// out of its container and checked against the container's real size before
// any field is read; what does not fit gives the operation's default.
#include "scancontrol/slTwain.h"

#include "platform/twaindsm/TwainOneValue.h"
#include "platform/win/GlobalMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

// Ask fills one of these per query, and the readers below judge it by container type first, item
// type second. Its defaults also serve when no source could be opened: rc reads as a failure and
// conType 0 is none of the containers tested for, so the caller drops through to its default
// value.
struct TslTwain::Answer {
    bool asked = false;
    TW_UINT16 rc = TWRC_FAILURE;
    TW_UINT16 conType = 0;
    // A copy of the whole container block, so it stays readable after Ask has freed the source's
    // memory; its size is the real block size that RecordOf and EnumerationOf check against.
    std::vector<uint8_t> bytes;
};

namespace {

// These are the highest codes kept, not counts. The Allowed flags are indexed by the code itself
// and so need one entry more: a last pixel type of 8 gives 9 flags. The getter and the reset of a
// set must use the same constant, or the flag vector would change length between them.
constexpr int32_t kLastPixelType = 8;
constexpr int32_t kLastUnit = 5;
constexpr int32_t kLastFileFormat = 9;
constexpr int32_t kLastTransferFormat = 8;  // TWFF_SPIFF; TWFF_EXIF does not count

// Copies the record out instead of casting the pointer, because a byte vector promises no
// alignment for Record. A block longer than the record is accepted, since a memory block may be
// larger than what was asked for; a shorter one gives nullopt.
template <typename Record>
std::optional<Record> RecordOf(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < sizeof(Record)) return std::nullopt;
    Record record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

struct Enumeration {
    TW_UINT16 itemType;
    std::vector<TW_UINT32> items;
    TW_UINT32 currentIndex;

    // EnumerationOf does not check the index the source sent, so this must be true before
    // CurrentItem is called, which would otherwise read past the end of items.
    bool HasCurrent() const { return currentIndex < items.size(); }
    TW_UINT32 CurrentItem() const { return items[currentIndex]; }
};

// An enumeration whose item list lies wholly inside the block, with at least one item.
std::optional<Enumeration> EnumerationOf(const std::vector<uint8_t>& bytes) {
    // The item list starts here, inside the declared struct, so only the fields in front of it are
    // copied as the header.
    constexpr size_t kHeader = offsetof(TW_ENUMERATION, ItemList);
    if (bytes.size() < kHeader) return std::nullopt;
    TW_ENUMERATION header;
    std::memcpy(&header, bytes.data(), kHeader);
    const size_t itemSize = TwainItemSize(header.ItemType);
    // Dividing the remaining bytes by the item size avoids the overflow that NumItems * itemSize
    // could run into with a huge count. With 6 bytes after the header and 2-byte items, up to 3
    // items pass and a claimed 4 is refused.
    if (itemSize == 0 || header.NumItems == 0 || header.NumItems > (bytes.size() - kHeader) / itemSize)
        return std::nullopt;
    Enumeration enumeration{header.ItemType, {}, header.CurrentIndex};
    for (TW_UINT32 i = 0; i < header.NumItems; ++i) {
        // Narrow items land in the low bytes of a zeroed word, so they are zero-extended: a 16-bit
        // -1 is stored as 0x0000FFFF. Readers therefore take 16-bit values through Word.
        TW_UINT32 item = 0;
        std::memcpy(&item, bytes.data() + kHeader + i * itemSize, itemSize);
        enumeration.items.push_back(item);
    }
    return enumeration;
}

// 16-bit values and booleans use just the low half of a 32-bit item. Masking keeps leftovers in
// the upper half from spoiling a comparison: 0xABCD0001 still reads as 1.
TW_UINT32 Word(TW_UINT32 item) { return item & 0xFFFF; }

// A fixed-point item is a bit pattern, not a number to convert: Whole sits in the low half and
// Frac in the high half. 0x80000001 is Whole 1 and Frac 32768, which makes 1.5.
double Fix32Item(TW_UINT32 item) {
    TW_FIX32 fix;
    std::memcpy(&fix, &item, sizeof fix);
    return Fix32ToDouble(fix);
}

TW_UINT32 Fix32Word(double value) {
    const TW_FIX32 fix = DoubleToFix32(value);
    TW_UINT32 item = 0;
    std::memcpy(&item, &fix, sizeof fix);
    return item;
}

// A byte-sized code as the sources receive it: sign-extended to 32 bits.
TW_UINT32 CodeItem(int32_t value) { return static_cast<TW_UINT32>(static_cast<int32_t>(static_cast<int8_t>(value))); }

}  // namespace

double Fix32ToDouble(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

TW_FIX32 DoubleToFix32(double value) {
    // std::clamp would let not-a-number through, and casting that to an integer below is
    // undefined.
    if (std::isnan(value)) return TW_FIX32{0, 0};
    value = std::clamp(value, -32768.0, 32767.0 + 65535.0 / 65536.0);
    // Rounding down keeps the fraction non-negative, as the unsigned Frac requires. -1.25 becomes
    // Whole -2 and Frac 0.75 * 65536 = 49152, which reads back as -2 + 0.75. Digits beyond 1/65536
    // are cut off: 0.1 is stored as 6553/65536.
    const double whole = std::floor(value);
    // For a tiny negative value such as -1e-20 the floor is -1 and the difference rounds to
    // exactly 1.0, giving 65536. The cap holds that at 65535, where the cast to 16 bits would wrap
    // it to 0 and turn the result into -1.
    const double frac = std::min(std::floor((value - whole) * 65536.0), 65535.0);
    return TW_FIX32{static_cast<TW_INT16>(whole), static_cast<TW_UINT16>(frac)};
}

// --- Asking and setting ---------------------------------------------------

TslTwain::Answer TslTwain::Ask(TW_UINT16 cap) {
    // Opens the source on demand, so a plain getter can bring a source up. The return code is
    // handed on unjudged, because some readers insist on success while others go by the container
    // alone.
    Answer answer;
    OpenSource();
    if (!SourceOpen) return answer;
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    answer.asked = true;
    answer.rc = ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability);
    answer.conType = capability.ConType;
    // The container now belongs to the client: it is copied, unlocked and freed here whatever the
    // return code was, so callers hold no handle.
    if (const void* block = GlobalLock(capability.hContainer)) {
        const auto* bytes = static_cast<const uint8_t*>(block);
        answer.bytes.assign(bytes, bytes + GlobalSize(capability.hContainer));
        GlobalUnlock(capability.hContainer);
    }
    GlobalFree(capability.hContainer);
    return answer;
}

// Does nothing when no source can be opened. The source's answer to MSG_SET is not passed back, so
// a caller that must know whether the value took effect has to read it again, as HasADF and
// SetRange do.
void TslTwain::SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    OpenSource();
    if (!SourceOpen) return;
    SendOneValueCapability(cap, itemType, item,
                           [&](TW_CAPABILITY& capability) { ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability); });
}

void TslTwain::SetBool(TW_UINT16 cap, bool value) { SetOneValue(cap, TWTY_BOOL, value ? 1 : 0); }
void TslTwain::SetFix32(TW_UINT16 cap, double value) { SetOneValue(cap, TWTY_FIX32, Fix32Word(value)); }
void TslTwain::SetUInt16(TW_UINT16 cap, int32_t value) { SetOneValue(cap, TWTY_UINT16, CodeItem(value)); }

// --- Boolean capabilities -------------------------------------------------

bool TslTwain::ReadBool(TW_UINT16 cap, bool needSuccess, bool enumerationToo) {
    const Answer answer = Ask(cap);
    // needSuccess decides whether a container that comes with another return code still counts. A
    // source that could not be opened reads as false in both cases.
    if (!answer.asked || (needSuccess && answer.rc != TWRC_SUCCESS)) return false;
    if (answer.conType == TWON_ONEVALUE) {
        const auto one = RecordOf<TW_ONEVALUE>(answer.bytes);
        return one && one->ItemType == TWTY_BOOL && Word(one->Item) == 1;
    }
    if (enumerationToo && answer.conType == TWON_ENUMERATION) {
        // With enumerationToo the list's current item is the value; merely offering true among the
        // items is not enough.
        const auto list = EnumerationOf(answer.bytes);
        return list && list->itemType == TWTY_BOOL && list->HasCurrent() && Word(list->CurrentItem()) == 1;
    }
    return false;
}

bool TslTwain::ADFLoaded() { return ReadBool(CAP_FEEDERLOADED, true); }
bool TslTwain::AutoBright() { return ReadBool(ICAP_AUTOBRIGHT, true); }
void TslTwain::SetAutoBright(bool value) { SetBool(ICAP_AUTOBRIGHT, value); }

bool TslTwain::AutoBorder() {
    // Testing SourceOpen first keeps this getter from opening the source, which Ask would
    // otherwise do.
    return SourceOpen && ReadBool(ICAP_AUTOMATICBORDERDETECTION, true);
}

void TslTwain::SetAutoBorder(bool value) {
    // With border detection the image size is not known before the scan, so both capabilities are
    // switched together, the undefined size first.
    SetBool(ICAP_UNDEFINEDIMAGESIZE, value);
    SetBool(ICAP_AUTOMATICBORDERDETECTION, value);
}

// HasADF runs first and may briefly switch the feeder on and off, so this getter can send set
// requests to the source. Without a feeder, deskew is reported as off and is not asked for.
bool TslTwain::AutoDeskew() { return HasADF() && ReadBool(ICAP_AUTOMATICDESKEW, true); }
void TslTwain::SetAutoDeskew(bool value) { SetBool(ICAP_AUTOMATICDESKEW, value); }
bool TslTwain::CanDisableInterface() { return ReadBool(CAP_UICONTROLLABLE, false); }
bool TslTwain::DuplexEnabled() { return ReadBool(CAP_DUPLEXENABLED, false); }
void TslTwain::SetDuplexEnabled(bool value) { SetBool(CAP_DUPLEXENABLED, value); }
bool TslTwain::MICREnabled() { return ReadBool(CAP_MICRENABLED, true, true); }
void TslTwain::SetMICREnabled(bool value) { SetBool(CAP_MICRENABLED, value); }

int32_t TslTwain::DuplexSupported() {
    const Answer answer = Ask(CAP_DUPLEX);
    // The return code is not looked at; the container type, the item type and the highest known
    // duplex code decide. What does not fit gives 0, the code for no duplex.
    if (answer.conType != TWON_ONEVALUE) return 0;
    const auto one = RecordOf<TW_ONEVALUE>(answer.bytes);
    if (!one || one->ItemType != TWTY_UINT16 || Word(one->Item) > TWDX_2PASSDUPLEX) return 0;
    return static_cast<int32_t>(Word(one->Item));
}

// The feeder probe: a feeder that is off is switched on and off once.
bool TslTwain::HasADF() {
    OpenSource();
    if (!SourceOpen) return false;
    // Three outcomes are kept apart: on, off, and no usable answer. The last ends the probe before
    // anything is set, so a source that does not know the capability is not sent a change.
    auto feederOn = [this]() -> std::optional<bool> {
        const Answer answer = Ask(CAP_FEEDERENABLED);
        if (answer.rc != TWRC_SUCCESS || answer.conType != TWON_ONEVALUE) return std::nullopt;
        const auto one = RecordOf<TW_ONEVALUE>(answer.bytes);
        if (!one || one->ItemType != TWTY_BOOL) return std::nullopt;
        return Word(one->Item) == 1;
    };
    const std::optional<bool> on = feederOn();
    if (!on) return false;
    if (*on) return true;
    SetBool(CAP_FEEDERENABLED, true);
    // SetBool reports nothing, so reading the state again is the proof that a feeder exists. If
    // the switch took effect, the feeder was off before and is put back to off.
    if (feederOn().value_or(false)) {
        SetBool(CAP_FEEDERENABLED, false);
        return true;
    }
    return false;
}

bool TslTwain::UseADF() { return HasADF() && ReadBool(CAP_AUTOFEED, true); }

void TslTwain::SetUseADF(bool value) {
    // The feeder is enabled before automatic feeding, which has a meaning only for an enabled
    // feeder.
    SetBool(CAP_FEEDERENABLED, value);
    SetBool(CAP_AUTOFEED, value);
}

// --- Range caches ---------------------------------------------------------

void TslTwain::FillRangePart(TW_UINT16 cap, TslRangeCache& cache, TslRangePart& part, bool setsFlags) {
    const Answer answer = Ask(cap);
    bool valid = false, settable = false;
    if (answer.conType == TWON_RANGE) {
        if (const auto range = RecordOf<TW_RANGE>(answer.bytes); range && range->ItemType == TWTY_FIX32) {
            part = {Fix32Item(range->MinValue), Fix32Item(range->MaxValue), Fix32Item(range->StepSize),
                    Fix32Item(range->CurrentValue)};
            valid = settable = true;
        }
    } else if (answer.conType == TWON_ENUMERATION) {
        if (const auto list = EnumerationOf(answer.bytes);
            list && list->itemType == TWTY_FIX32 && list->HasCurrent()) {
            // The order of the list is the source's: take the extremes.
            std::vector<double> values;
            // The values keep the list's own order because currentIndex counts in it; sorting them
            // would select the wrong current value. For 300, 75, 150 with index 0 the part becomes
            // Min 75, Max 300, Current 300, and Step -1, since a list has no step.
            for (TW_UINT32 item : list->items) values.push_back(Fix32Item(item));
            part = {*std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                    -1, values[list->currentIndex]};
            valid = settable = true;
        }
    } else if (answer.conType == TWON_ONEVALUE) {
        if (const auto one = RecordOf<TW_ONEVALUE>(answer.bytes); one && one->ItemType == TWTY_FIX32) {
            const double current = Fix32Item(one->Item);
            // A single value leaves nothing to choose: minimum and maximum are both the current
            // value, and the cache becomes valid but not settable, so SetRange sends nothing.
            part = {current, current, -1, current};
            valid = true;
        }
    }
    if (setsFlags) {
        cache.Valid = valid;
        cache.Settable = settable;
    }
}

void TslTwain::ReadBrightness() {
    OpenSource();
    if (!SourceOpen) return;
    // Emptied only once the source is open, so without a source the last values stay. Emptying
    // before the query keeps old numbers from surviving an answer that does not fit.
    ResetBrightnessCache();
    FillRangePart(ICAP_BRIGHTNESS, brightness_, brightness_.X, true);
}

void TslTwain::ReadContrast() {
    OpenSource();
    if (!SourceOpen) return;
    ResetContrastCache();
    FillRangePart(ICAP_CONTRAST, contrast_, contrast_.X, true);
}

void TslTwain::ReadResolution() {
    OpenSource();
    if (!SourceOpen) return;
    ResetResolutionCache();
    FillRangePart(ICAP_XRESOLUTION, resolution_, resolution_.X, true);
    // The Y query leaves the flags alone, so Valid and Settable of the resolution cache speak for
    // the X answer, also when YResolution or SetYResolution consults them.
    FillRangePart(ICAP_YRESOLUTION, resolution_, resolution_.Y, false);
}

double TslTwain::RangeValue(TslRangeCache& cache, void (TslTwain::*reader)(), const double TslRangePart::*field,
                            bool yPart) {
    OpenSource();
    // A valid cache is answered from memory. While the source's answer does not fit, Valid stays
    // false, so the source is asked again on the next call and the result is -1. field selects
    // which of the four numbers is returned.
    if (SourceOpen && !cache.Valid) (this->*reader)();
    return (yPart ? cache.Y : cache.X).*field;
}

void TslTwain::SetRange(TslRangeCache& cache, void (TslTwain::*reader)(), TW_UINT16 cap, double value, bool yPart) {
    OpenSource();
    if (SourceOpen) {
        // The limits must be known before the test below; an empty cache has -1 for both ends.
        if (!cache.Valid) (this->*reader)();
        const TslRangePart& part = yPart ? cache.Y : cache.X;
        // A value outside the limits is dropped silently: with 75 to 300, a request for 600 sends
        // nothing. Not-a-number fails both comparisons and is dropped too. The reader then runs in
        // either case, so the cache shows what the source really took, which may differ from the
        // value sent.
        if (cache.Settable && part.Min <= value && value <= part.Max) SetFix32(cap, value);
    }
    (this->*reader)();
}

double TslTwain::Brightness() { return RangeValue(brightness_, &TslTwain::ReadBrightness, &TslRangePart::Current); }
double TslTwain::BrightnessMin() { return RangeValue(brightness_, &TslTwain::ReadBrightness, &TslRangePart::Min); }
double TslTwain::BrightnessMax() { return RangeValue(brightness_, &TslTwain::ReadBrightness, &TslRangePart::Max); }
double TslTwain::BrightnessStep() { return RangeValue(brightness_, &TslTwain::ReadBrightness, &TslRangePart::Step); }
void TslTwain::SetBrightness(double value) {
    SetRange(brightness_, &TslTwain::ReadBrightness, ICAP_BRIGHTNESS, value, false);
}

double TslTwain::Contrast() { return RangeValue(contrast_, &TslTwain::ReadContrast, &TslRangePart::Current); }
double TslTwain::ContrastMin() { return RangeValue(contrast_, &TslTwain::ReadContrast, &TslRangePart::Min); }
double TslTwain::ContrastMax() { return RangeValue(contrast_, &TslTwain::ReadContrast, &TslRangePart::Max); }
double TslTwain::ContrastStep() { return RangeValue(contrast_, &TslTwain::ReadContrast, &TslRangePart::Step); }
void TslTwain::SetContrast(double value) { SetRange(contrast_, &TslTwain::ReadContrast, ICAP_CONTRAST, value, false); }

double TslTwain::XResolution() { return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Current); }
double TslTwain::XResolutionMin() { return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Min); }
double TslTwain::XResolutionMax() { return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Max); }
double TslTwain::XResolutionStep() { return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Step); }
void TslTwain::SetXResolution(double value) {
    SetRange(resolution_, &TslTwain::ReadResolution, ICAP_XRESOLUTION, value, false);
}

// The Y getters share the X getters' cache and reader, so the first resolution query fills both
// parts and the following ones need no further exchange while the cache is valid.
double TslTwain::YResolution() {
    return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Current, true);
}
double TslTwain::YResolutionMin() { return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Min, true); }
double TslTwain::YResolutionMax() { return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Max, true); }
double TslTwain::YResolutionStep() {
    return RangeValue(resolution_, &TslTwain::ReadResolution, &TslRangePart::Step, true);
}
void TslTwain::SetYResolution(double value) {
    SetRange(resolution_, &TslTwain::ReadResolution, ICAP_YRESOLUTION, value, true);
}

void TslTwain::SetResolution(double value) {
    SetXResolution(value);
    SetYResolution(value);
}

// --- Value sets -----------------------------------------------------------

int32_t TslTwain::ReadValueSet(TW_UINT16 cap, TslValueSetCache& cache, int32_t highest) {
    OpenSource();
    if (!SourceOpen) return -1;
    const Answer answer = Ask(cap);
    // Replaced before the answer is judged, so the early returns of -1 below leave an invalid set
    // with no code allowed and ValueAllowed will ask again.
    cache = TslValueSetCache{false, false, std::vector<bool>(highest + 1, false)};
    if (answer.conType == TWON_ONEVALUE) {
        const auto one = RecordOf<TW_ONEVALUE>(answer.bytes);
        if (!one || (one->ItemType != TWTY_UINT16 && one->ItemType != TWTY_INT16)) return -1;
        // The item type decides the sign: 0xFFFF is -1 as TWTY_INT16 and 65535 as TWTY_UINT16.
        // Both fall outside 0..highest and are refused on the next line.
        const int32_t value = one->ItemType == TWTY_INT16 ? static_cast<int16_t>(one->Item) : Word(one->Item);
        if (value < 0 || value > highest) return -1;
        cache.Valid = true;
        cache.Allowed[value] = true;
        return value;
    }
    if (answer.conType != TWON_ENUMERATION) return -1;
    const auto list = EnumerationOf(answer.bytes);
    if (!list || list->itemType != TWTY_UINT16 || !list->HasCurrent()) return -1;
    const int32_t current = static_cast<int32_t>(Word(list->CurrentItem()));
    // A current code beyond the known ones rejects the whole list, even if other items would fit.
    // Once the current code is accepted, unknown items are merely left out of the set.
    if (current > highest) return -1;
    cache.Valid = cache.Settable = true;
    for (TW_UINT32 item : list->items)
        if (Word(item) <= static_cast<TW_UINT32>(highest)) cache.Allowed[Word(item)] = true;
    return current;
}

bool TslTwain::ValueAllowed(TslValueSetCache& cache, int32_t (TslTwain::*getter)(), int32_t value) {
    // With no device selected the answer is no, without trying to open a source.
    if (CurrentDevice == -1) return false;
    // The getter is called for its side effect of filling the cache; the code it returns is not
    // needed here. The bounds test that follows also covers a set still empty because no source
    // could be opened.
    if (!cache.Valid) (this->*getter)();
    return value >= 0 && value < static_cast<int32_t>(cache.Allowed.size()) && cache.Allowed[value];
}

void TslTwain::SetValueSet(TslValueSetCache& cache, int32_t (TslTwain::*getter)(), TW_UINT16 cap, uint8_t value) {
    OpenSource();
    if (!SourceOpen) return;
    // Settable is known only after the getter has run. It stays false for a source that reported a
    // single value, and then nothing is sent. The cache needs no refresh afterwards, as it holds
    // the allowed codes and not the current one.
    if (!cache.Valid) (this->*getter)();
    if (cache.Settable) SetUInt16(cap, value);
}

int32_t TslTwain::PixelType() { return ReadValueSet(ICAP_PIXELTYPE, pixelTypes_, kLastPixelType); }
bool TslTwain::PixelTypeAllowed(int32_t value) { return ValueAllowed(pixelTypes_, &TslTwain::PixelType, value); }
void TslTwain::SetPixelType(uint8_t value) { SetValueSet(pixelTypes_, &TslTwain::PixelType, ICAP_PIXELTYPE, value); }

int32_t TslTwain::Units() {
    OpenSource();
    // Resolutions are counted per unit, so 300 per inch is about 118 per centimetre. Cached
    // numbers are dropped whenever the unit is asked for or set, and the next resolution getter
    // reads them afresh.
    if (SourceOpen) ResetResolutionCache();
    return ReadValueSet(ICAP_UNITS, units_, kLastUnit);
}
bool TslTwain::UnitsAllowed(int32_t value) { return ValueAllowed(units_, &TslTwain::Units, value); }
void TslTwain::SetUnits(uint8_t value) {
    SetValueSet(units_, &TslTwain::Units, ICAP_UNITS, value);
    ResetResolutionCache();
}

int32_t TslTwain::FileFormat() { return ReadValueSet(ICAP_IMAGEFILEFORMAT, fileFormats_, kLastFileFormat); }
bool TslTwain::FileFormatAllowed(int32_t value) {
    return ValueAllowed(fileFormats_, &TslTwain::FileFormat, value);
}
void TslTwain::SetFileFormat(uint8_t value) {
    SetValueSet(fileFormats_, &TslTwain::FileFormat, ICAP_IMAGEFILEFORMAT, value);
}

// --- Single values --------------------------------------------------------

double TslTwain::MaxWidth() {
    // The width is accepted only as a single fixed-point value with a success code. -1 stands for
    // no usable answer, including a source that could not be opened. MaxHeight follows the same
    // rule.
    const Answer answer = Ask(ICAP_PHYSICALWIDTH);
    const auto one = answer.conType == TWON_ONEVALUE ? RecordOf<TW_ONEVALUE>(answer.bytes) : std::nullopt;
    return answer.rc == TWRC_SUCCESS && one && one->ItemType == TWTY_FIX32 ? Fix32Item(one->Item) : -1;
}

double TslTwain::MaxHeight() {
    const Answer answer = Ask(ICAP_PHYSICALHEIGHT);
    const auto one = answer.conType == TWON_ONEVALUE ? RecordOf<TW_ONEVALUE>(answer.bytes) : std::nullopt;
    return answer.rc == TWRC_SUCCESS && one && one->ItemType == TWTY_FIX32 ? Fix32Item(one->Item) : -1;
}

double TslTwain::Threshold() {
    const Answer answer = Ask(ICAP_THRESHOLD);
    // Unlike the range readers, this one insists on success. It then takes the current value from
    // whichever of the three containers the source chose.
    if (answer.rc != TWRC_SUCCESS) return -1;
    if (answer.conType == TWON_ONEVALUE) {
        const auto one = RecordOf<TW_ONEVALUE>(answer.bytes);
        return one && one->ItemType == TWTY_FIX32 ? Fix32Item(one->Item) : -1;
    }
    if (answer.conType == TWON_ENUMERATION) {
        const auto list = EnumerationOf(answer.bytes);
        return list && list->itemType == TWTY_FIX32 && list->HasCurrent() ? Fix32Item(list->CurrentItem()) : -1;
    }
    if (answer.conType == TWON_RANGE) {
        const auto range = RecordOf<TW_RANGE>(answer.bytes);
        return range && range->ItemType == TWTY_FIX32 ? Fix32Item(range->CurrentValue) : -1;
    }
    return -1;
}

void TslTwain::SetThreshold(double value) {
    // Written as a negation so that not-a-number, for which both comparisons are false, is refused
    // as well.
    if (!(value >= 0 && value <= 255)) return;
    OpenSource();
    if (!SourceOpen) return;
    // The threshold applies only when bit depth is reduced by thresholding, so that mode is
    // selected before the value is sent.
    SetUInt16(ICAP_BITDEPTHREDUCTION, TWBR_THRESHOLD);
    SetFix32(ICAP_THRESHOLD, value);
}

bool TslTwain::FileTransferSupported() {
    OpenSource();
    if (!SourceOpen) return false;
    const Answer answer = Ask(ICAP_XFERMECH);
    // The source must offer its transfer mechanisms as a list containing file transfer; a single
    // value counts as no, even if it names file transfer.
    if (answer.conType != TWON_ENUMERATION) return false;
    const auto list = EnumerationOf(answer.bytes);
    if (!list || list->itemType != TWTY_UINT16) return false;
    if (std::none_of(list->items.begin(), list->items.end(), [](TW_UINT32 item) { return Word(item) == TWSX_FILE; }))
        return false;
    // At least one usable format is needed as well. The first check fills the format cache if
    // necessary, and the later ones use it while it is valid. A source whose only format is code 9
    // gives false, because the loop ends at 8.
    for (int32_t format = 0; format <= kLastTransferFormat; ++format)
        if (FileFormatAllowed(format)) return true;
    return false;
}

// The magnetic ink data of the page in transfer. A value of four bytes or
// less may come in the info's Item itself; otherwise Item is a memory handle
// that must hold at least one 32-bit word, and is freed here.
uint32_t TslTwain::MICRHandle() {
    OpenSource();
    // Extended image information must be supported and switched on before it can be requested;
    // otherwise the result is 0.
    if (!SourceOpen || !ReadBool(ICAP_EXTIMAGEINFO, true, true)) return 0;
    TW_EXTIMAGEINFO info{};
    info.NumInfos = 1;
    info.Info[0].InfoID = TWEI_MAGDATA;
    if (ToSource(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return 0;
    const TW_INFO& item = info.Info[0];
    // The call as a whole can succeed while the one requested item is unavailable, so the item's
    // own condition code is tested before Item is used.
    if (item.CondCode != TWRC_SUCCESS) return 0;
    if (TwainItemSize(item.ItemType) != 0 && item.ItemType != TWTY_FIX32) return static_cast<uint32_t>(item.Item);
    HGLOBAL block = reinterpret_cast<HGLOBAL>(item.Item);
    uint32_t word = 0;
    // The word is copied out before the block is freed, so the caller receives data and has
    // nothing to release. A block that is too small or cannot be locked gives 0 and is still
    // freed.
    if (GlobalSize(block) >= sizeof word) {
        if (const void* data = GlobalLock(block)) {
            std::memcpy(&word, data, sizeof word);
            GlobalUnlock(block);
        }
    }
    GlobalFree(block);
    return word;
}

// --- Image layout ---------------------------------------------------------

void TslTwain::ReadLayout() {
    // The source writes into a copy, so a failed query cannot leave layout_ half changed; the edge
    // getters then return the last known frame.
    TW_IMAGELAYOUT layout = layout_;
    if (ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout) == TWRC_SUCCESS) layout_ = layout;
}

double TslTwain::ImageLeft() {
    OpenSource();
    if (!SourceOpen) return 0;
    ReadLayout();
    return Fix32ToDouble(layout_.Frame.Left);
}

double TslTwain::ImageTop() {
    OpenSource();
    if (!SourceOpen) return 0;
    ReadLayout();
    return Fix32ToDouble(layout_.Frame.Top);
}

double TslTwain::ImageRight() {
    OpenSource();
    if (!SourceOpen) return 0;
    ReadLayout();
    return Fix32ToDouble(layout_.Frame.Right);
}

double TslTwain::ImageBottom() {
    OpenSource();
    if (!SourceOpen) return 0;
    ReadLayout();
    return Fix32ToDouble(layout_.Frame.Bottom);
}

void TslTwain::SetLayoutEdge(TW_FIX32 TW_FRAME::*edge, double value) {
    OpenSource();
    if (!SourceOpen) return;
    // One edge is changed by reading the whole frame, replacing that edge and sending all four.
    // From a frame of 0, 0, 8.5, 11, SetImageRight(4) sends 0, 0, 4, 11. Reading comes before the
    // page size is cleared, so the other edges are those in force until then.
    ReadLayout();
    layout_.Frame.*edge = DoubleToFix32(value);
    // A fixed page size competes with a free frame, so it is set to none before the layout is
    // sent.
    SetSupportedSizes(TWSS_NONE);
    ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout_);
}

void TslTwain::SetImageLeft(double value) { SetLayoutEdge(&TW_FRAME::Left, value); }
void TslTwain::SetImageTop(double value) { SetLayoutEdge(&TW_FRAME::Top, value); }
void TslTwain::SetImageRight(double value) { SetLayoutEdge(&TW_FRAME::Right, value); }
void TslTwain::SetImageBottom(double value) { SetLayoutEdge(&TW_FRAME::Bottom, value); }

void TslTwain::SetImageLayout(double left, double right, double top, double bottom) {
    // Empty or reversed frames are ignored, for example left 2 with right 2, and so is
    // not-a-number, which fails the comparisons.
    if (!(right > left && bottom > top)) return;
    OpenSource();
    if (!SourceOpen) return;
    SetSupportedSizes(TWSS_NONE);
    // TW_FRAME runs left, top, right, bottom, while this method takes left, right, top, bottom.
    // All four edges are replaced, so no ReadLayout is needed; the other layout fields go out as
    // last held.
    layout_.Frame = TW_FRAME{DoubleToFix32(left), DoubleToFix32(top), DoubleToFix32(right), DoubleToFix32(bottom)};
    ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout_);
}

// Goes directly to SetOneValue because SetUInt16 sign-extends from 8 bits; this way the full
// 16-bit code reaches the source unchanged.
void TslTwain::SetSupportedSizes(uint16_t value) { SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, value); }

// --- Emptying the caches --------------------------------------------------

void TslTwain::ResetCaches() {
    ResetBrightnessCache();
    ResetContrastCache();
    ResetResolutionCache();
    ResetPixelTypeCache();
    ResetUnitsCache();
    ResetFileFormatCache();
}

void TslTwain::ResetBrightnessCache() { brightness_ = TslRangeCache{}; }
void TslTwain::ResetContrastCache() { contrast_ = TslRangeCache{}; }
void TslTwain::ResetResolutionCache() { resolution_ = TslRangeCache{}; }
// The flags are sized at once, all false, so the set has the same length as one filled by
// ReadValueSet.
void TslTwain::ResetPixelTypeCache() { pixelTypes_ = TslValueSetCache{false, false, std::vector<bool>(kLastPixelType + 1)}; }
void TslTwain::ResetUnitsCache() {
    units_ = TslValueSetCache{false, false, std::vector<bool>(kLastUnit + 1)};
    // Cached resolutions are tied to the unit, so they cannot outlive what is known about it.
    ResetResolutionCache();
}
void TslTwain::ResetFileFormatCache() {
    fileFormats_ = TslValueSetCache{false, false, std::vector<bool>(kLastFileFormat + 1)};
}
