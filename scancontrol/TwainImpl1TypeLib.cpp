// The type library ScanlatchX 2.4: ITwain from the member table, the event
// interface, the coclass and the four enumerations, in the library's order.
#include "scancontrol/TwainImpl1Parts.h"

namespace {

// Describes an event without parameters or return value. Sinks are called through the DISPID, so
// the id is what ties this description to the event that is fired.
FUNCDESC EventFunction(DISPID id, const char* name, const char* help) {
    return {id, INVOKE_FUNC, 0, 0, 0, nullptr, {VT_VOID, nullptr, nullptr}, name, help};
}

// Builds an enumeration type. Member ids are numbered by position, so the lists below can pass 0:
// ptGray, second in its list, gets memid 1. The id is separate from the constant's value, and
// inserting a constant shifts the ids of those after it.
TTypeDescription Enumeration(const GUID& guid, const char* name, const char* help,
                             std::vector<VARDESC> constants) {
    for (std::size_t i = 0; i < constants.size(); ++i) constants[i].memid = static_cast<DISPID>(i);
    return {{guid, TKIND_ENUM, 0, 0, 0, 0}, name, help, {}, std::move(constants), {}};
}

// Builds the whole library description. The order of the push_back calls is a contract: it must
// match TwainType, whose enumerators are used as type indexes, with ITwain at 0 and the events at
// 1.
TLibraryDescription Describe() {
    TLibraryDescription library{{LIBID_ScanlatchX, 0, SYS_WIN32, 2, 4, LIBFLAG_FCONTROL},
                                "ScanlatchX",
                                "ScanlatchX Library",
                                {}};
    // A dual interface can be called through its vtable or through Invoke. The functions come from
    // TwainFunctions, the same list that property-bag saving walks, so the library and the saved
    // properties share one source.
    library.types.push_back({{IID_ITwain, TKIND_INTERFACE, 0, 0, 0,
                              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE},
                             "ITwain",
                             "Dispatch interface for Twain Control",
                             TwainFunctions(),
                             {},
                             {}});
    // The event interface is a pure dispatch interface. The control only calls it and the
    // container implements it, so no vtable layout is described.
    library.types.push_back({{DIID_ITwainEvents, TKIND_DISPATCH, 0, 0, 0, 0},
                             "ITwainEvents",
                             "Events interface for Twain Control",
                             {EventFunction(DISPID_OnAcquire, "OnAcquire", "Event raised when acquire is completed."),
                              EventFunction(DISPID_OnCancel, "OnCancel", "Event raised when acquire is cancelled."),
                              EventFunction(DISPID_OnFinish, "OnFinish",
                                            "Event raised when Acquire function completes execution.")},
                             {},
                             {}});
    // The coclass refers to its interfaces by index in this library. The first entry is the
    // default interface that clients call. The second is marked as source, which tells a container
    // that the control fires these events and that this is the set to connect by default.
    library.types.push_back({{CLSID_Twain, TKIND_COCLASS, 0, 0, 0, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL},
                             "Twain",
                             "Twain Control",
                             {},
                             {},
                             {{kITwainType, IMPLTYPEFLAG_FDEFAULT},
                              {kEventsType, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}});
    // A null help string leaves this type without a description, unlike the three enumerations
    // after it.
    library.types.push_back(Enumeration(GUID_TxHelpType, "TxHelpType", nullptr,
                                        {{0, "htKeyword", htKeyword}, {0, "htContext", htContext}}));
    library.types.push_back(Enumeration(GUID_TxPixelType, "TxPixelType",
                                        "Enumeration for the available values of PixelType.",
                                        {{0, "ptBW", ptBW}, {0, "ptGray", ptGray}, {0, "ptRGB", ptRGB},
                                         {0, "ptUnknown", ptUnknown}}));
    library.types.push_back(Enumeration(GUID_TxTwainUnits, "TxTwainUnits",
                                        "Enumeration for the available units of measure.",
                                        {{0, "unInches", unInches}, {0, "unCentimeters", unCentimeters},
                                         {0, "unPicas", unPicas}, {0, "unPoints", unPoints},
                                         {0, "unTwips", unTwips}, {0, "unPixels", unPixels},
                                         {0, "unUnknown", unUnknown}}));
    library.types.push_back(Enumeration(
        GUID_TxFileFormat, "TxFileFormat", "Enumeration for the available file formats.",
        {{0, "ffTIFF", ffTIFF}, {0, "ffPICT", ffPICT}, {0, "ffBMP", ffBMP}, {0, "ffXBM", ffXBM},
         {0, "ffJPEG", ffJPEG}, {0, "ffFPX", ffFPX}, {0, "ffTIFFMult", ffTIFFMult}, {0, "ffPNG", ffPNG},
         {0, "ffSPIFF", ffSPIFF}, {0, "ffEXIF", ffEXIF}, {0, "ffUnknown", ffUnknown}}));
    return library;
}

}  // namespace

// The library is described and built once, at the first call, and shared by later callers. It is
// given the server's lock counter, so references held on type information count in
// TwainCanUnloadNow and keep the module loaded.
TTypeLibrary& TwainTypeLibrary() {
    static TTypeLibrary library(Describe(), TwainServerLocks());
    return library;
}
