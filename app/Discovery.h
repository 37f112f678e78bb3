#pragma once
// Finding the scanner (declared in Unitscan.h as the main window's members):
// the discovery tick, the Select button and the best WIA device.
class TFormScan;

// What the status label reads when no TWAIN source was found; the Scan
// button refuses to scan while it does.
inline constexpr const char* NoScannersLabel = "No Scanners Found!";

// Binds Select, the discovery timer and the window's best-device hook.
void ConnectDiscovery(TFormScan& form);
