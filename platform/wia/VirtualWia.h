#pragma once
// The virtual acquisition device: the service's embedded default, so the
// program finds a scanner without hardware. Its pages are drawn at the
// written resolution, extents and data type and sent in bands; a script
// shapes the transfer and injects faults for tests. The scripting functions
// below (all but PagePixel) live in lm_wia_script, which only tests link:
// the program's default device is always the plain one.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wia/Wia.h"

enum class TVirtualNewPage {
    After,    // after every page, the last one included
    Between,  // only between pages
    Before,   // before every page
};

struct TVirtualWiaDevice {
    std::string Name = "Leafmint Virtual Scanner";
    std::string Id = "{6C7E1A20-5A1B-4C0D-9E5F-2B7A9D3C4E10}\\0000";
    LONG Kind = StiDeviceTypeScanner;  // high word of the device type
    bool FailInfoRead = false;         // its information cannot be read

    // Paper: a flatbed and/or a feeder holding FeederPages sheets.
    bool HasFlatbed = true;
    bool HasFeeder = true;
    int FeederPages = 3;
    bool ReloadFeeder = false;       // every feeder transfer starts with FeederPages sheets
    bool HasImageItem = true;        // false: the root holds only an empty folder
    bool AcceptsMultipage = true;    // TYMED_MULTIPAGE_CALLBACK accepted

    // Initial scan settings.
    LONG DataType = WIA_DATA_COLOR;
    LONG Dpi = 50;
    LONG XExtent = 425;
    LONG YExtent = 550;

    // Transfer shape.
    std::vector<LONG> BandSizes;  // cycled; empty = one band per page
    TVirtualNewPage NewPage = TVirtualNewPage::After;
    bool StatusBetweenBands = false;
    bool TopDown = false;             // rows top-down (negative height)
    bool WhiteFirstPalette = false;   // 1-bit palette order
    GUID Format = WiaImgFmt_MEMORYBMP;  // also BMP, JPEG or anything else
    LONG TruncatePageTo = -1;         // page bytes cut to this length

    // Faults.
    bool FailCreateDevice = false;
    bool FailPropertyStorageQuery = false;  // items refuse IWiaPropertyStorage
    bool FailDataTransferQuery = false;     // items refuse IWiaDataTransfer
    bool FailDialogItemQuery = false;       // the dialog returns objects that are not items
    int FailAfterPages = -1;                // transfer fails after k pages
    // Camera: take-picture fails, and the item-created event is queued
    // after this many synchronise commands.
    bool FailTakePicture = false;
    int EventAfterSyncs = 0;
};

namespace VirtualWia {

// Replaces the service's devices (and clears the log); SANE's devices are
// no longer listed (SaneWia::SetListed lists them again). Until then the
// service has one virtual scanner with flatbed and a feeder that the user
// reloads before every scan, and SANE's devices after it.
void SetDevices(const std::vector<TVirtualWiaDevice>& devices);
// A device plugged in later.
void AddDevice(const TVirtualWiaDevice& device);
// false: creating the device manager fails as when the service is missing.
void SetServiceAvailable(bool available);

// What the client did, one line each: "write <item> <id>=<value> ok|rejected",
// "command <item> TAKE_PICTURE|SYNCHRONIZE", "transfer <item> <pages>".
const std::vector<std::string>& Log();
void ClearLog();

// The current value of a property of a device's root ("") or image item.
LONG Property(int device, const std::string& item, PROPID id);
int FeederPagesLeft(int device);
// Live objects of the service (items, storages, enumerators, transfers),
// so tests see every reference released.
int LiveObjects();
// Events queued but not yet delivered.
int PendingEvents();

// The pixel drawn at (x, y) of the given page, as grey (data types 0 and 2,
// 0 or 255 for black and white) or as {blue, green, red}.
std::array<uint8_t, 3> PagePixel(int page, LONG dataType, int x, int y);

}  // namespace VirtualWia
