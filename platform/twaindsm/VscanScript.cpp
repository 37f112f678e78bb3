/*
 * Turns script text into a VscanScript and the text of a capability answer into a VscanCapAnswer.
 * ReadLines cuts comments and blanks off a line and hands its key and value to ReadKey, which
 * stores plain values itself and passes fail, dib, micr and capability keys to smaller readers. A
 * line they can't take lands in errors and reading goes on, so a bad line doesn't cost the rest.
 * VscanReadScript sends the built-in capabilities down the same path first, so a capability line
 * in the script replaces the built-in answer as a whole instead of merging with it.
 */
#include "platform/twaindsm/VscanScript.h"

#include "platform/twaindsm/TwainNames.h"

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace {

// The scanner as it comes: a flatbed of 8.5 x 14 inches with a feeder.
constexpr const char* kDefaultCaps = R"(
ICAP_XRESOLUTION = range FIX32 50 600 1 current 100 default 100
ICAP_YRESOLUTION = range FIX32 50 600 1 current 100 default 100
ICAP_PIXELTYPE = enum UINT16 0 1 2 current 2 default 2
ICAP_UNITS = enum UINT16 0 1 current 0 default 0
ICAP_XFERMECH = enum UINT16 0 1 current 0 default 0
ICAP_IMAGEFILEFORMAT = enum UINT16 2 current 0 default 0
ICAP_BRIGHTNESS = range FIX32 -1000 1000 1 current 0 default 0
ICAP_CONTRAST = range FIX32 -1000 1000 1 current 0 default 0
ICAP_THRESHOLD = range FIX32 0 255 1 current 128 default 128
ICAP_BITDEPTHREDUCTION = enum UINT16 0 current 0 default 0
ICAP_PIXELFLAVOR = enum UINT16 0 1 current 0 default 0
ICAP_SUPPORTEDSIZES = enum UINT16 0 current 0 default 0
ICAP_PHYSICALWIDTH = one FIX32 8.5
ICAP_PHYSICALHEIGHT = one FIX32 14
ICAP_AUTOBRIGHT = one BOOL 0
ICAP_AUTOMATICBORDERDETECTION = one BOOL 0
ICAP_UNDEFINEDIMAGESIZE = one BOOL 0
ICAP_AUTOMATICDESKEW = one BOOL 0
ICAP_EXTIMAGEINFO = one BOOL 0
CAP_FEEDERENABLED = one BOOL 0
CAP_AUTOFEED = one BOOL 0
CAP_FEEDERLOADED = one BOOL 1
CAP_CLEARPAGE = one BOOL 0
CAP_INDICATORS = one BOOL 1
CAP_UICONTROLLABLE = one BOOL 1
CAP_DUPLEX = one UINT16 0
CAP_DUPLEXENABLED = one BOOL 0
CAP_MICRENABLED = one BOOL 0
CAP_XFERCOUNT = one INT16 -1
)";

// With feeder = no these become Unsupported, unless the script names them itself. Each name must
// be one TwainCapabilityByName knows, since VscanReadScript dereferences its result without a
// test.
constexpr const char* kFeederCaps[] = {"CAP_FEEDERENABLED", "CAP_AUTOFEED", "CAP_FEEDERLOADED"};

// The carriage return counts as blank, so scripts with Windows line ends read the same. Blank text
// returns early because find_first_not_of then has no position to cut from.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// The whole text must be a number: "8.5" gives 8.5, while "100dpi" gives nothing because the parse
// stops before the end. ReadValues needs this strictness to see where a value list ends.
std::optional<double> Number(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal digits with an optional minus. "0x10" is refused, as the parse stops at the x.
std::optional<long> Integer(const std::string& text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool Yes(const std::string& value) { return value == "yes" || value == "1" || value == "true"; }

// Reads "current X" and "default X" pairs after the values.
bool ReadIndexes(const std::vector<std::string>& words, size_t from, VscanCapAnswer& answer, bool indexes) {
    // Words come in pairs, so a name without a value fails the answer. For an enumeration the
    // number is an index into the list, for a range it is the value itself: "enum UINT16 2 current
    // 0" has the current value 2, "range FIX32 50 600 1 current 100" has 100.
    for (size_t i = from; i < words.size(); i += 2) {
        if (i + 1 >= words.size()) return false;
        std::optional<double> value = Number(words[i + 1]);
        if (!value) return false;
        if (words[i] == "current") {
            if (indexes) answer.currentIndex = static_cast<uint32_t>(*value);
            else answer.current = *value;
        } else if (words[i] == "default") {
            if (indexes) answer.defaultIndex = static_cast<uint32_t>(*value);
            else answer.defaultValue = *value;
        } else {
            return false;
        }
    }
    return true;
}

// Reads numbers from `from` on; returns the index of the first other word.
size_t ReadValues(const std::vector<std::string>& words, size_t from, std::vector<double>& values) {
    size_t end = from;
    for (; end < words.size(); ++end) {
        std::optional<double> value = Number(words[end]);
        if (!value) break;
        values.push_back(*value);
    }
    // For "enum UINT16 0 1 current 0" read from word 2, this is 4, the place of "current", where
    // ReadIndexes goes on. It equals words.size() when nothing follows the values.
    return end;
}

std::optional<VscanCapAnswer> ParseContainer(std::vector<std::string> words) {
    VscanCapAnswer answer;
    // The rc suffix may follow any container, so it comes off the end first; otherwise ReadIndexes
    // would meet "rc" and refuse the answer. The words are taken by value because of this cut.
    if (words.size() >= 2 && words[words.size() - 2] == "rc") {
        answer.getResult = TwainReturnByName(words.back());
        if (!answer.getResult) return std::nullopt;
        words.resize(words.size() - 2);
    }
    if (words.empty()) return std::nullopt;
    const std::string& kind = words[0];
    if (kind == "unsupported" || kind == "short" || kind == "null") {
        answer.kind = kind == "unsupported" ? VscanCapKind::Unsupported
                      : kind == "short"     ? VscanCapKind::Short
                                            : VscanCapKind::Null;
        // These kinds take no type or values, so a further word makes the answer unreadable.
        return words.size() == 1 ? std::optional(answer) : std::nullopt;
    }
    if (words.size() < 2) return std::nullopt;
    std::optional<TW_UINT16> type = TwainItemTypeByName(words[1]);
    if (!type) return std::nullopt;
    answer.itemType = *type;
    const size_t end = ReadValues(words, 2, answer.items);
    // The checks on the item count are what lets Current() call items.front() for a single value,
    // and lets the range below index three items.
    if (kind == "one" && answer.items.size() == 1 && end == words.size()) {
        answer.kind = VscanCapKind::One;
        return answer;
    }
    if (kind == "emptyenum" && answer.items.empty() && end == words.size()) {
        answer.kind = VscanCapKind::EmptyEnumeration;
        return answer;
    }
    if (kind == "enum" && !answer.items.empty() && ReadIndexes(words, end, answer, true)) {
        answer.kind = VscanCapKind::Enumeration;
        return answer;
    }
    if (kind == "range" && answer.items.size() == 3 && ReadIndexes(words, end, answer, false)) {
        answer.kind = VscanCapKind::Range;
        // A range's numbers move from the list to their own fields, and the list is emptied so
        // that items holds values for single values and enumerations alone.
        answer.minValue = answer.items[0], answer.maxValue = answer.items[1], answer.step = answer.items[2];
        answer.items.clear();
        return answer;
    }
    return std::nullopt;
}

void ReadDibKey(VscanScript& script, const std::string& key, const std::string& value, bool& ok) {
    // Parsed before the key is known. The palette and topdown keys take words, so they must be
    // tested ahead of the check that refuses text without a number.
    std::optional<long> number = Integer(value);
    if (key == "dib.palette") {
        ok = value == "white-black" || value == "black-white";
        script.dib.whiteFirst = value == "white-black";
    } else if (key == "dib.topdown") {
        script.dib.topDown = Yes(value);
    } else if (!number) {
        ok = false;
    } else if (key == "dib.bits") {
        // A depth the page can't be drawn with is refused here and the shape keeps the depth it
        // had.
        ok = VscanDrawsBits(*number);
        if (ok) script.dib.bits = static_cast<int>(*number);
    } else if (key == "dib.header") {
        script.dib.headerSize = static_cast<uint32_t>(*number);
    } else if (key == "dib.clrused") {
        script.dib.colorsUsed = static_cast<uint32_t>(*number);
    } else if (key == "dib.pelspermeter") {
        script.dib.pelsPerMeter = static_cast<int32_t>(*number);
    } else {
        ok = false;
    }
}

bool ReadFailKey(VscanScript& script, const std::string& key, const std::string& value) {
    if (key == "fail.enable") {
        script.enableAnswer = value;
        return value == "failure" || value == "cancel";
    }
    if (key == "fail.open") {
        script.failOpen = Yes(value);
        return true;
    }
    if (key == "fail.close") {
        script.failClose = value == "always" ? VscanFailure::Always : VscanFailure::Once;
        return value == "always" || value == "once";
    }
    if (key == "fail.endxfer") {
        // The numbers count transfers since the source was opened, starting at 1. "fail.endxfer =
        // 1 3" makes the end of the first and the third transfer fail once; a number given twice
        // counts once, as this is a set.
        for (const std::string& word : Words(value)) {
            std::optional<long> page = Integer(word);
            if (!page) return false;
            script.failEndTransfer.insert(static_cast<int>(*page));
        }
        return true;
    }
    return false;
}

bool ReadMicr(VscanScript& script, const std::string& value) {
    const std::vector<std::string> words = Words(value);
    if (words.size() != 2 || (words[0] != "handle" && words[0] != "direct")) return false;
    std::optional<long> word = Integer(words[1]);
    if (!word) return false;
    script.micr = static_cast<uint32_t>(*word);
    // The flag chooses how the number reaches the client: in the item itself for direct, in a
    // memory block for handle.
    script.micrDirect = words[0] == "direct";
    return true;
}

bool ReadKey(VscanScript& script, const std::string& key, const std::string& value) {
    if (key == "name") script.name = value;
    else if (key == "manufacturer") script.manufacturer = value;
    else if (key == "family") script.family = value;
    else if (key == "log") script.log = value;
    else if (key == "feeder") script.feeder = Yes(value);
    else if (key == "pending") script.pendingKnown = value != "unknown";
    else if (key == "dialog") script.dialog = Words(value);
    else if (key == "micr") return ReadMicr(script, value);
    else if (key == "pages") {
        std::optional<long> pages = Integer(value);
        if (!pages || *pages < 0) return false;
        script.pages = static_cast<int>(*pages);
    } else if (key.rfind("page.", 0) == 0) {
        // The key's tail is the transfer number: "page.3" gives 3. The outcome word is stored
        // unchecked; the transfer methods interpret it.
        std::optional<long> page = Integer(key.substr(5));
        if (!page) return false;
        script.outcomes[static_cast<int>(*page)] = value;
    } else if (key.rfind("fail.", 0) == 0) {
        return ReadFailKey(script, key, value);
    } else if (key.rfind("dib.", 0) == 0) {
        // ReadDibKey may leave ok untouched when it succeeds, so it has to start as true.
        bool ok = true;
        ReadDibKey(script, key, value, ok);
        return ok;
    } else if (std::optional<TW_UINT16> cap = TwainCapabilityByName(key)) {
        std::optional<VscanCapAnswer> answer = VscanParseCapAnswer(value);
        // Returning before the store keeps the earlier answer, so a mistyped capability line
        // leaves the built-in one in force.
        if (!answer) return false;
        script.caps[*cap] = *answer;
    } else {
        return false;
    }
    return true;
}

void ReadLines(VscanScript& script, const std::string& text) {
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Without a '#' find gives npos and substr keeps the whole line. A value can't hold a '#',
        // since everything from the first one on is dropped.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        // The first '=' splits the line, so a value such as a log path may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string::npos ||
            !ReadKey(script, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))))
            script.errors.push_back(line);
    }
}

}  // namespace

double VscanCapAnswer::Current() const {
    switch (kind) {
    case VscanCapKind::One:
        return items.front();
    case VscanCapKind::Enumeration:
        // The script's index isn't checked against the list when read, so an index past the end
        // gives 0 here.
        return currentIndex < items.size() ? items[currentIndex] : 0;
    case VscanCapKind::Range:
        return current;
    default:
        return 0;
    }
}

std::optional<VscanCapAnswer> VscanParseCapAnswer(const std::string& text) {
    return ParseContainer(Words(text));
}

VscanScript VscanReadScript(const std::string& text) {
    VscanScript script;
    // The built-in lines must go in first: caps is filled by key and the last line read for a
    // capability wins.
    ReadLines(script, kDefaultCaps);
    if (const char* pages = std::getenv("LEAFMINT_VSCAN_PAGES"))
        if (std::optional<long> count = Integer(pages); count && *count >= 0) script.pages = static_cast<int>(*count);
    if (const char* log = std::getenv("LEAFMINT_VSCAN_LOG")) script.log = log;
    ReadLines(script, text);
    // Comes after the script is read, because the feeder key may stand on any line, before or
    // after the capability lines. A fresh VscanCapAnswer has the kind Unsupported.
    if (!script.feeder)
        for (const char* name : kFeederCaps)
            if (text.find(name) == std::string::npos)
                script.caps[*TwainCapabilityByName(name)] = VscanCapAnswer{};
    return script;
}
