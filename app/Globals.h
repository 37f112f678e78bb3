#pragma once
// Globals shared by the program's windows.
#include <string>

// base + "/Quorbel/LMDOC1": page files, "document.pdf" and preview copies.
extern std::string WorkFolder;
// The same folder, for the OCR feature.
extern std::string OcrFolder;
