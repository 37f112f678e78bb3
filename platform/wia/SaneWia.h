#pragma once
// The scanners SANE finds, served by the service beside its virtual device:
// the same items, property writes and banded memory-BMP transfer, scanned
// through libsane. The data type picks the mode (lineart, else grey at one
// bit; grey; colour), the resolution and the extents in pixels the window
// in millimetres, the document handling the source (feeder or flatbed) and
// how many pages; SANE's outcomes become the virtual device's codes (no
// documents: paper empty, jam: paper jam, anything else: offline).
// The devices are those of the last finished listing (SaneDiscovery.h); each
// open device runs in a worker process of its own.
#include <string>
#include <vector>

#include "platform/wia/Wia.h"

struct TSaneWiaDevice {
    std::string Id;             // "sane:" and the SANE device name
    std::string Name;           // vendor and model
    std::string Vendor;
    std::string Port;           // the SANE device name
    std::string DriverVersion;  // libsane's version
};

namespace SaneWia {

// Whether the service lists SANE's devices. On, until a test scripts the
// virtual devices (VirtualWia::SetDevices), whose list is then the whole list.
void SetListed(bool listed);
bool Listed();

// SANE's devices of the last finished listing, attached or on the network;
// empty when they are not listed or no listing is in yet (the first call
// starts the first listing).
std::vector<TSaneWiaDevice> Devices();

// The root item of a SANE device: E_INVALIDARG for an id that is no SANE
// device's, WIA_ERROR_OFFLINE when the device cannot be opened.
HRESULT CreateDevice(const std::string& id, IWiaItem** root);

}  // namespace SaneWia
