/*
 * Translates protocol codes to text and back through one constant table per kind of code. The
 * public functions just pick the table; NameOf and CodeOf search it from the front. Code to text
 * gives a hexadecimal number when there is no entry, while text to code gives none, so the
 * hexadecimal form can't be read back. Separate tables are needed because the kinds reuse the same
 * numbers: 3 is DAT_IDENTITY, MSG_GETDEFAULT, TWRC_CANCEL and TWCC_NODS.
 */
#include "platform/twaindsm/TwainNames.h"

#include <cstdio>
#include <utility>

namespace {

// The code is unsigned so that one type holds both the 32-bit data groups and the 16-bit codes of
// the other tables.
struct NamedCode {
    unsigned code;
    const char* name;
};

// Takes value and text from one token, so they can't drift apart: NAMED(MSG_GET) gives {MSG_GET,
// "MSG_GET"}.
#define NAMED(x) NamedCode{x, #x}

constexpr NamedCode kGroups[] = {NAMED(DG_CONTROL), NAMED(DG_IMAGE)};

constexpr NamedCode kDataTypes[] = {
    NAMED(DAT_NULL),          NAMED(DAT_CAPABILITY),      NAMED(DAT_EVENT),
    NAMED(DAT_IDENTITY),      NAMED(DAT_PARENT),          NAMED(DAT_PENDINGXFERS),
    NAMED(DAT_SETUPFILEXFER), NAMED(DAT_STATUS),          NAMED(DAT_USERINTERFACE),
    NAMED(DAT_IMAGELAYOUT),   NAMED(DAT_IMAGENATIVEXFER), NAMED(DAT_IMAGEFILEXFER),
    NAMED(DAT_EXTIMAGEINFO)};

constexpr NamedCode kMessages[] = {
    NAMED(MSG_NULL),      NAMED(MSG_GET),          NAMED(MSG_GETCURRENT), NAMED(MSG_GETDEFAULT),
    NAMED(MSG_GETFIRST),  NAMED(MSG_GETNEXT),      NAMED(MSG_SET),        NAMED(MSG_RESET),
    NAMED(MSG_XFERREADY), NAMED(MSG_CLOSEDSREQ),   NAMED(MSG_OPENDSM),    NAMED(MSG_CLOSEDSM),
    NAMED(MSG_OPENDS),    NAMED(MSG_CLOSEDS),      NAMED(MSG_USERSELECT), NAMED(MSG_DISABLEDS),
    NAMED(MSG_ENABLEDS),  NAMED(MSG_PROCESSEVENT), NAMED(MSG_ENDXFER)};

// A return code without an entry is printed as a number: TWRC_INFONOTSUPPORTED (8) gives "0x0008".
constexpr NamedCode kReturns[] = {
    NAMED(TWRC_SUCCESS), NAMED(TWRC_FAILURE),    NAMED(TWRC_CHECKSTATUS),
    NAMED(TWRC_CANCEL),  NAMED(TWRC_DSEVENT),    NAMED(TWRC_NOTDSEVENT),
    NAMED(TWRC_XFERDONE), NAMED(TWRC_ENDOFLIST)};

constexpr NamedCode kConditions[] = {
    NAMED(TWCC_SUCCESS),  NAMED(TWCC_BUMMER),         NAMED(TWCC_LOWMEMORY),
    NAMED(TWCC_NODS),     NAMED(TWCC_OPERATIONERROR), NAMED(TWCC_BADCAP),
    NAMED(TWCC_BADPROTOCOL), NAMED(TWCC_BADVALUE),    NAMED(TWCC_SEQERROR),
    NAMED(TWCC_BADDEST),  NAMED(TWCC_CAPUNSUPPORTED), NAMED(TWCC_PAPERJAM),
    NAMED(TWCC_FILEWRITEERROR)};

// Searched in both directions, so the spelling here is also what TwainCapabilityByName accepts,
// prefix included.
constexpr NamedCode kCapabilities[] = {
    NAMED(CAP_XFERCOUNT),       NAMED(ICAP_PIXELTYPE),         NAMED(ICAP_UNITS),
    NAMED(ICAP_XFERMECH),       NAMED(CAP_FEEDERENABLED),      NAMED(CAP_FEEDERLOADED),
    NAMED(CAP_AUTOFEED),        NAMED(CAP_CLEARPAGE),          NAMED(CAP_INDICATORS),
    NAMED(CAP_UICONTROLLABLE),  NAMED(CAP_DUPLEX),             NAMED(CAP_DUPLEXENABLED),
    NAMED(CAP_MICRENABLED),     NAMED(ICAP_AUTOBRIGHT),        NAMED(ICAP_BRIGHTNESS),
    NAMED(ICAP_CONTRAST),       NAMED(ICAP_IMAGEFILEFORMAT),   NAMED(ICAP_PHYSICALWIDTH),
    NAMED(ICAP_PHYSICALHEIGHT), NAMED(ICAP_XRESOLUTION),       NAMED(ICAP_YRESOLUTION),
    NAMED(ICAP_PIXELFLAVOR),    NAMED(ICAP_SUPPORTEDSIZES),    NAMED(ICAP_THRESHOLD),
    NAMED(ICAP_BITDEPTHREDUCTION), NAMED(ICAP_UNDEFINEDIMAGESIZE), NAMED(ICAP_EXTIMAGEINFO),
    NAMED(ICAP_AUTOMATICBORDERDETECTION), NAMED(ICAP_AUTOMATICDESKEW)};

// Written out by hand because these names go without their prefix.
constexpr NamedCode kContainers[] = {
    {TWON_ARRAY, "ARRAY"}, {TWON_ENUMERATION, "ENUMERATION"}, {TWON_ONEVALUE, "ONEVALUE"},
    {TWON_RANGE, "RANGE"}, {TWON_DONTCARE16, "DONTCARE"}};

// Also without prefix: TwainItemTypeByName takes "UINT16", not "TWTY_UINT16".
constexpr NamedCode kItemTypes[] = {
    {TWTY_INT8, "INT8"},     {TWTY_INT16, "INT16"},   {TWTY_INT32, "INT32"},
    {TWTY_UINT8, "UINT8"},   {TWTY_UINT16, "UINT16"}, {TWTY_UINT32, "UINT32"},
    {TWTY_BOOL, "BOOL"},     {TWTY_FIX32, "FIX32"}};

#undef NAMED

// Four digits are the minimum, not the limit: 0x1A gives "0x001A", and a full 32-bit group takes
// eight. That is 11 bytes with prefix and terminator, within the buffer.
std::string Hex(unsigned code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

template <size_t N>
std::string NameOf(const NamedCode (&table)[N], unsigned code) {
    for (const NamedCode& entry : table)
        if (entry.code == code) return entry.name;
    return Hex(code);
}

// The comparison is exact and case-sensitive. The cast loses nothing, as the tables searched this
// way hold 16-bit codes.
template <size_t N>
std::optional<TW_UINT16> CodeOf(const NamedCode (&table)[N], const std::string& name) {
    for (const NamedCode& entry : table)
        if (name == entry.name) return static_cast<TW_UINT16>(entry.code);
    return std::nullopt;
}

}  // namespace

// Each part falls back by itself, so one unknown code leaves the others readable: 1, 6, 1 gives
// "DG_CONTROL/0x0006/MSG_GET".
std::string TwainTripletName(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    return NameOf(kGroups, dg) + "/" + NameOf(kDataTypes, dat) + "/" + NameOf(kMessages, msg);
}

std::string TwainMessageName(TW_UINT16 msg) { return NameOf(kMessages, msg); }
std::string TwainReturnName(TW_UINT16 rc) { return NameOf(kReturns, rc); }
std::string TwainConditionName(TW_UINT16 cc) { return NameOf(kConditions, cc); }
std::string TwainCapabilityName(TW_UINT16 cap) { return NameOf(kCapabilities, cap); }
std::string TwainContainerName(TW_UINT16 conType) { return NameOf(kContainers, conType); }
std::string TwainItemTypeName(TW_UINT16 itemType) { return NameOf(kItemTypes, itemType); }

std::optional<TW_UINT16> TwainCapabilityByName(const std::string& name) {
    return CodeOf(kCapabilities, name);
}
std::optional<TW_UINT16> TwainItemTypeByName(const std::string& name) {
    return CodeOf(kItemTypes, name);
}
std::optional<TW_UINT16> TwainReturnByName(const std::string& name) { return CodeOf(kReturns, name); }
std::optional<TW_UINT16> TwainConditionByName(const std::string& name) {
    return CodeOf(kConditions, name);
}
