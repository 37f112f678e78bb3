#pragma once
// The Scan button (declared in Unitscan.h as the main window's member) and
// what the scan roads share: the choice of road and the corrections the
// pages get, read from the windows when a page arrives.
#include "app/PageCorrections.h"

class TFormScan;

// Binds Scan, the discovery and the WIA road, and ends a running scan
// through the engine form when the program ends.
void ConnectScanRoad(TFormScan& form);

// "Use Native WIA 1.1 Transfer".
bool WiaChosen();

// The main window's lists and the settings window's choices, now.
TPageCorrections CurrentCorrections();
