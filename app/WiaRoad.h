#pragma once
// The WIA road (declared in Unitscan.h as the main window's members): the
// hidden "Scan WIA" button that prepares the device and acquires, and the
// acquisition front's page events that correct and file each page.
class TFormScan;

// Binds "Scan WIA", the page events and the empty-entry timer.
void ConnectWiaRoad(TFormScan& form);
