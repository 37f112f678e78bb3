/*
 * Turns scripted capability answers into TWAIN containers in global memory, and reads and applies
 * the values a client sends back. VscanAnswerGet has ContainerFor build the container, which packs
 * numbers with VscanEncodeItem; VscanReadOneValue goes the other way through VscanDecodeItem and
 * yields a double of the kind VscanSetCurrent takes. Values stay double inside the answer, so the
 * 32-bit item form exists only in containers. The VscanCapAnswer holds the state: what a set or
 * reset changes there shows in the next container built from it.
 */
#include "platform/twaindsm/VscanContainers.h"

#include "platform/win/GlobalMemory.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// GHND memory is movable, so its bytes are reachable only between GlobalLock and GlobalUnlock. The
// handle is not freed here; it leaves in the capability record.
TW_HANDLE Allocate(const void* bytes, size_t size) {
    HGLOBAL handle = GlobalAlloc(GHND, size);
    if (!handle) return nullptr;
    std::memcpy(GlobalLock(handle), bytes, size);
    GlobalUnlock(handle);
    return handle;
}

std::vector<uint8_t> EnumerationBlock(const VscanCapAnswer& answer) {
    const size_t itemSize = TwainItemSize(answer.itemType);
    // Sized from the offset of ItemList, not from sizeof, so that the items follow the header
    // directly; three 2-byte items add exactly 6 bytes.
    std::vector<uint8_t> block(offsetof(TW_ENUMERATION, ItemList) + answer.items.size() * itemSize, 0);
    TW_ENUMERATION header{};
    header.ItemType = answer.itemType;
    header.NumItems = static_cast<TW_UINT32>(answer.items.size());
    header.CurrentIndex = answer.currentIndex;
    header.DefaultIndex = answer.defaultIndex;
    std::memcpy(block.data(), &header, offsetof(TW_ENUMERATION, ItemList));
    for (size_t i = 0; i < answer.items.size(); ++i) {
        const TW_UINT32 item = VscanEncodeItem(answer.itemType, answer.items[i]);
        // Copies only the low itemSize bytes of the little-endian item: 300 as a 2-byte item is
        // stored as 2C 01.
        std::memcpy(block.data() + offsetof(TW_ENUMERATION, ItemList) + i * itemSize, &item, itemSize);
    }
    return block;
}

TW_HANDLE ContainerFor(const VscanCapAnswer& answer, TW_UINT16& conType) {
    switch (answer.kind) {
    case VscanCapKind::One: {
        conType = TWON_ONEVALUE;
        // Needs at least one item, as front() has no meaning on an empty list.
        const TW_ONEVALUE one{answer.itemType, VscanEncodeItem(answer.itemType, answer.items.front())};
        return Allocate(&one, sizeof one);
    }
    case VscanCapKind::Enumeration:
    case VscanCapKind::EmptyEnumeration: {
        conType = TWON_ENUMERATION;
        // With no items the block is the bare header with NumItems 0.
        const std::vector<uint8_t> block = EnumerationBlock(answer);
        return Allocate(block.data(), block.size());
    }
    case VscanCapKind::Range: {
        conType = TWON_RANGE;
        const TW_UINT16 type = answer.itemType;
        const TW_RANGE range{type,
                             VscanEncodeItem(type, answer.minValue),
                             VscanEncodeItem(type, answer.maxValue),
                             VscanEncodeItem(type, answer.step),
                             VscanEncodeItem(type, answer.defaultValue),
                             VscanEncodeItem(type, answer.current)};
        return Allocate(&range, sizeof range);
    }
    case VscanCapKind::Short: {
        // An enumeration cut off after its item count.
        conType = TWON_ENUMERATION;
        // Read as little-endian, a 2-byte item type followed by a 4-byte count of 4; the indexes
        // and the four promised items are absent.
        const uint8_t block[6] = {TWTY_UINT16, 0, 4, 0, 0, 0};
        return Allocate(block, sizeof block);
    }
    default:
        // The Null kind ends here on purpose: VscanAnswerGet tells its null handle from a failed
        // allocation by the kind.
        conType = TWON_ONEVALUE;
        return nullptr;
    }
}

}  // namespace

TW_UINT32 VscanEncodeItem(TW_UINT16 itemType, double value) {
    switch (itemType) {
    case TWTY_FIX32: {
        // Frac is unsigned, so the whole part is rounded down, not towards zero: -1.25 becomes
        // Whole -2 and Frac 49152, which decodes to -2 + 0.75.
        const double whole = std::floor(value);
        const TW_FIX32 fix{static_cast<TW_INT16>(whole), static_cast<TW_UINT16>((value - whole) * 65536.0)};
        TW_UINT32 item = 0;
        std::memcpy(&item, &fix, sizeof fix);
        return item;
    }
    case TWTY_INT8:
        // The second cast keeps the sign out of the upper bytes: -1 becomes 0xFF, not 0xFFFFFFFF.
        return static_cast<uint8_t>(static_cast<int8_t>(value));
    case TWTY_INT16:
        return static_cast<uint16_t>(static_cast<int16_t>(value));
    case TWTY_INT32:
        return static_cast<TW_UINT32>(static_cast<int32_t>(value));
    default:
        // Goes through a 64-bit integer because converting a negative double straight to an
        // unsigned type is undefined.
        return static_cast<TW_UINT32>(static_cast<int64_t>(value));
    }
}

// Narrows to the item type first, which drops stray upper bytes and restores the sign: 0xFFFF is
// -1 as TWTY_INT16 but 65535 as TWTY_UINT16.
double VscanDecodeItem(TW_UINT16 itemType, TW_UINT32 item) {
    switch (itemType) {
    case TWTY_FIX32: {
        TW_FIX32 fix;
        std::memcpy(&fix, &item, sizeof fix);
        return fix.Whole + fix.Frac / 65536.0;
    }
    case TWTY_INT8:
        return static_cast<int8_t>(item);
    case TWTY_UINT8:
        return static_cast<uint8_t>(item);
    case TWTY_INT16:
        return static_cast<int16_t>(item);
    case TWTY_UINT16:
    case TWTY_BOOL:
        return static_cast<uint16_t>(item);
    case TWTY_INT32:
        return static_cast<int32_t>(item);
    default:
        return item;
    }
}

TW_UINT16 VscanAnswerGet(const VscanCapAnswer& answer, TW_CAPABILITY& capability, TW_UINT16& condition) {
    // Cleared first, so that an unsupported capability never returns with the handle the record
    // came in with.
    capability.hContainer = nullptr;
    if (answer.kind == VscanCapKind::Unsupported) {
        condition = TWCC_CAPUNSUPPORTED;
        return answer.getResult.value_or(TWRC_FAILURE);
    }
    capability.hContainer = ContainerFor(answer, capability.ConType);
    // condition is written on failure paths only; on success it keeps the caller's value.
    if (!capability.hContainer && answer.kind != VscanCapKind::Null) {
        condition = TWCC_LOWMEMORY;
        return TWRC_FAILURE;
    }
    const TW_UINT16 rc = answer.getResult.value_or(TWRC_SUCCESS);
    if (rc == TWRC_FAILURE) condition = TWCC_BUMMER;
    return rc;
}

std::optional<double> VscanReadOneValue(const TW_CAPABILITY& capability, TW_UINT16 itemType) {
    // The size is checked before the copy below, which would otherwise read past a smaller block.
    if (capability.ConType != TWON_ONEVALUE || GlobalSize(capability.hContainer) < sizeof(TW_ONEVALUE))
        return std::nullopt;
    TW_ONEVALUE one;
    std::memcpy(&one, GlobalLock(capability.hContainer), sizeof one);
    GlobalUnlock(capability.hContainer);
    if (one.ItemType != itemType) return std::nullopt;
    return VscanDecodeItem(itemType, one.Item);
}

bool VscanSetCurrent(VscanCapAnswer& answer, double value) {
    switch (answer.kind) {
    case VscanCapKind::One:
        if (answer.itemType == TWTY_BOOL && value != 0 && value != 1) return false;
        answer.items.front() = value;
        return true;
    case VscanCapKind::Enumeration:
        // Compares with a tolerance because TWTY_FIX32 cuts fractions to 1/65536: 0.1 comes back
        // as 6553/65536, about 0.000009 less. The first match wins.
        for (size_t i = 0; i < answer.items.size(); ++i)
            if (std::fabs(answer.items[i] - value) < 1.0 / 65536) {
                answer.currentIndex = static_cast<uint32_t>(i);
                return true;
            }
        return false;
    case VscanCapKind::Range:
        // Both ends of the range are allowed values.
        if (value < answer.minValue || value > answer.maxValue) return false;
        answer.current = value;
        return true;
    default:
        return false;
    }
}

bool VscanResetCurrent(VscanCapAnswer& answer) {
    switch (answer.kind) {
    case VscanCapKind::Enumeration:
        answer.currentIndex = answer.defaultIndex;
        return true;
    case VscanCapKind::Range:
        answer.current = answer.defaultValue;
        return true;
    default:
        return answer.kind == VscanCapKind::One;
    }
}
