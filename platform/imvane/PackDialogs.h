#pragma once
// Settings of the image pack's own dialogs and print preview. This system
// shows none of them: the components keep these values and hand them back.
#include <cstdint>
#include <functional>

enum TMsgLanguage {
    msSystem, // the system's language
    msEnglish,
    msGerman,
    msFrench,
    msItalian,
    msSpanish,
};

// A set of the dialogs' preview options; empty by default.
using TIOPreviewsParams = uint32_t;
enum : TIOPreviewsParams {
    ioppDefaultLockPreview = 1,
    ioppApplyButton = 2,
};

enum TIVDialogsMeasureUnit { ivduPixels, ivduInches, ivduCm };

// Before the pack shows its previews dialog; a handler may show its own.
using TIVDoPreviewsEvent = std::function<void(void* sender, bool& handled)>;

// The print-preview dialog's page set-up, in inches.
struct TIOPrintPreviewParams {
    double MarginLeft = 1;
    double MarginTop = 1;
    double MarginRight = 1;
    double MarginBottom = 1;
    bool FitToPage = true;
};
