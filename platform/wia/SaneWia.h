#pragma once
// The scanners SANE finds, served by the service beside its virtual device:
// the same items, property writes and banded memory-BMP transfer, scanned
// through libsane. The data type picks the mode (lineart, else grey at one
// bit; grey; colour), the resolution and the extents in pixels the window
// in millimetres, the document handling the source (feeder or flatbed) and
// how many pages; SANE's outcomes become the virtual device's codes (no
// documents: paper empty, jam: paper jam, anything else: offline).
// The service holds libsane (SaneUsers.h) while anything of it is in use, so
// a look at the devices once everything was released, and no other module
// uses SANE, reads SANE's configuration afresh.
#include <memory>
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

// Keeps libsane started while the result lives (nothing when SANE's devices
// are not listed): each device manager holds it, so its looks at the devices
// need not start SANE and load its backends again.
std::shared_ptr<void> Hold();

// SANE's devices now, attached or on the network (finding those may take
// SANE seconds); empty when they are not listed or SANE cannot start.
std::vector<TSaneWiaDevice> Devices();

// The root item of a SANE device: E_INVALIDARG for an id that is no SANE
// device's, WIA_ERROR_OFFLINE when the device cannot be opened.
HRESULT CreateDevice(const std::string& id, IWiaItem** root);

}  // namespace SaneWia
