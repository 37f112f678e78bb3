#pragma once
// PDF output of the main window: Save PDF (through the save dialog or the
// system dialog), Preview through the shell, and Save selected page. The
// routines themselves are TFormScan members; this header holds what they
// share with the rest of the program.
#include <string>

class TFormScan;

// Page size in points of the page sized last (0 until the first one).
extern int PageWidthPt;
extern int PageHeightPt;

// Binds Save PDF, Preview and the window's "Save selected page" hook.
void ConnectPdfOutput(TFormScan& form);

// The whole document is written here first: WorkFolder + "/document.pdf".
std::string TempPdfFileName();
// The preview copy: WorkFolder + "/document" + number + ".pdf".
std::string PreviewCopyFileName(int number);
