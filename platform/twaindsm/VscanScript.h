#pragma once
// What the virtual scanner does, read from a script of "key = value" lines
// ('#' starts a comment). A copy of the scanner library "<name>.ds" reads
// "<name>.script" beside it, else the file LEAFMINT_VSCAN_SCRIPT names; it
// reads the script again whenever it is opened. The manager finds sources in
// LEAFMINT_TWAIN_SOURCES, else in "twain_sources" beside itself.
// Each logged triplet is one line:
//   DG_CONTROL/DAT_CAPABILITY/MSG_SET 4->4 TWRC_SUCCESS CAP_INDICATORS ONEVALUE BOOL 0
// (triplet, state before and after, return code, condition code on failure,
// details); lines starting with '#' note the dialog's actions.
// Keys:
//   name, manufacturer, family      identity texts
//   pages = N                       pages in the feeder (else LEAFMINT_VSCAN_PAGES, else 3)
//   feeder = yes|no                 whether there is a document feeder
//   pending = exact|unknown         the pending count, or -1 while pages remain
//   page.K = done|cancel|fail|jam|null|short   outcome of the K-th transfer
//   dialog = scan scan close        what the source's own dialog does by itself
//   fail.enable = failure|cancel    answer to enabling
//   fail.open = yes, fail.close = once|always, fail.endxfer = K [K ...]
//   dib.bits = 0|1|2|4|8|16|24|32  the depth drawn (0: the pixel type's)
//   dib.palette = white-black|black-white, dib.topdown = yes,
//   dib.header = bytes, dib.clrused = N, dib.pelspermeter = N
//   micr = handle|direct WORD       magnetic ink data of every page
//   log = path                      the triplet log (else LEAFMINT_VSCAN_LOG)
//   CAPNAME = answer                a capability's container, one of
//     one TYPE value | enum TYPE v1 v2 ... [current I] [default I]
//     range TYPE min max step [current V] [default V]
//     unsupported | emptyenum TYPE | short | null
//   each optionally followed by "rc TWRC_NAME" to answer MSG_GET with that code.
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/VscanPage.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class VscanCapKind { One, Enumeration, Range, Unsupported, EmptyEnumeration, Short, Null };

struct VscanCapAnswer {
    VscanCapKind kind = VscanCapKind::Unsupported;
    TW_UINT16 itemType = TWTY_UINT16;
    std::vector<double> items;        // one: the value; enumeration: the list
    double minValue = 0, maxValue = 0, step = 0;
    double current = 0, defaultValue = 0;
    uint32_t currentIndex = 0, defaultIndex = 0;
    std::optional<TW_UINT16> getResult;

    double Current() const;
};

enum class VscanFailure { None, Once, Always };

struct VscanScript {
    std::string name = "Leafmint Virtual Scanner";
    std::string manufacturer = "Leafmint";
    std::string family = "Virtual Scanner";
    int pages = 3;
    bool feeder = true;
    bool pendingKnown = true;
    std::map<int, std::string> outcomes;
    std::vector<std::string> dialog;
    std::string enableAnswer;         // empty, "failure" or "cancel"
    bool failOpen = false;
    VscanFailure failClose = VscanFailure::None;
    std::set<int> failEndTransfer;
    VscanDibShape dib;
    std::optional<uint32_t> micr;
    bool micrDirect = false;
    std::string log;
    std::map<TW_UINT16, VscanCapAnswer> caps;
    std::vector<std::string> errors;  // lines that could not be read
};

// Defaults, the environment, then the script text over them.
VscanScript VscanReadScript(const std::string& text);

// One capability answer as written after "CAPNAME =".
std::optional<VscanCapAnswer> VscanParseCapAnswer(const std::string& text);
