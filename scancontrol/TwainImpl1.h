/*
 * Defines the binary contract between COM clients and the scanner control, and the object behind
 * it. A client holding an ITwain pointer calls an inline member, which goes through lpVtbl to a
 * plain function; the pointer addresses the start of a Face, from which TTwain::Of gets back to
 * the object that owns the control. Late-bound callers come in through IDispatch::Invoke with a
 * DISPID instead. Both ways rest on the same member table, so a changed row reaches both. Events
 * travel in the opposite direction, from the control through FireEvent and eventPoint_ to the
 * sink.
 */
#pragma once
// The control's COM face: coclass Twain with its dual interface ITwain and
// the event interface ITwainEvents, and the object TTwain that serves them.
//
// ITWAIN_MEMBERS is the one table of the interface: a row per vtable slot
// (slot, DISPID, kind, name, type-library flags, C++ parameters, names of
// the in-parameters, help string). The vtable, the object's members,
// IDispatch::Invoke, GetIDsOfNames and the type information are all
// generated from it. Containers include this header only; it needs nothing
// linked.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/Ole.h"

// {C46A8909-8107-11D8-8671-00C1261173F0}
inline constexpr GUID LIBID_ScanlatchX{0xC46A8909, 0x8107, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
// Compiled into clients and compared by QueryInterface. The slot order below is tied to this IID:
// a client that got its pointer under it calls by position, so a layout change under the same IID
// would send its calls to the wrong functions.
inline constexpr IID IID_ITwain{0xC46A890A, 0x8107, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
inline constexpr IID DIID_ITwainEvents{0xC46A890C, 0x8107, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
inline constexpr CLSID CLSID_Twain{0xC46A890E, 0x8107, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
inline constexpr GUID GUID_TxHelpType{0xC46A8910, 0x8107, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
inline constexpr GUID GUID_TxPixelType{0x942D80C0, 0x8BD3, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
inline constexpr GUID GUID_TxTwainUnits{0xFCA272E0, 0x8F2B, 0x11D8, {0x86, 0x71, 0x00, 0xC1, 0x26, 0x11, 0x73, 0xF0}};
inline constexpr GUID GUID_TxFileFormat{0xC5E7EC5C, 0x3B71, 0x44B3, {0x96, 0x19, 0x35, 0x3E, 0x8B, 0x5D, 0xE7, 0x8E}};

inline constexpr const char* kTwainProgId = "ScanlatchX.Twain";
inline constexpr const char* kTwainLibraryVersion = "2.4";

// The fixed underlying type makes each of these enums as wide as a LONG, whatever its values are,
// so they can stand in the vtable signatures. Clients compile the numbers in; give a new name an
// unused number and leave the existing ones.
enum TxHelpType : LONG { htKeyword = 0, htContext = 1 };
enum TxPixelType : LONG { ptBW = 0, ptGray = 1, ptRGB = 2, ptUnknown = -1 };
enum TxTwainUnits : LONG {
    unInches = 0, unCentimeters = 1, unPicas = 2, unPoints = 3, unTwips = 4, unPixels = 5, unUnknown = -1
};
// Zero is a real choice in this enum, ffTIFF, as it is in the ones above, so a zeroed variable
// does not mean unknown; that is what -1 is for. TxHelpType alone has no such value.
enum TxFileFormat : LONG {
    ffTIFF = 0, ffPICT = 1, ffBMP = 2, ffXBM = 3, ffJPEG = 4, ffFPX = 5, ffTIFFMult = 6, ffPNG = 7,
    ffSPIFF = 8, ffEXIF = 9, ffUnknown = -1
};
// The class library's cursor number: a 16-bit signed value.
enum TCursor : std::int16_t {};

// ITwainEvents DISPIDs.
inline constexpr DISPID DISPID_OnAcquire = 1;
// Event DISPIDs are numbered apart from those of ITwain: 2 is OnCancel to a sink but DeviceCount
// to IDispatch::Invoke. FireEvent passes an empty DISPPARAMS, so a handler gets the number and no
// arguments.
inline constexpr DISPID DISPID_OnCancel = 2;
inline constexpr DISPID DISPID_OnFinish = 3;

// Slots run from 7 to 156 without a gap; DISPIDs go their own way: Picture has slot 38 but DISPID
// 11. The get and put rows of a property share one DISPID, as slots 9 and 10 share 3, and the call
// flags tell them apart. Parentheses around the parameters keep their commas from splitting the
// macro argument. The names string lists what the caller passes in, separated by commas without
// spaces: PixelTypeAllowed lists PixType and leaves out Value. A new member belongs at the end, in
// slot 157; one in the middle would shift slots that existing clients use.
#define ITWAIN_MEMBERS(X) \
    X(7, 1, FUNC, Acquire, NONE, (), "", "Acquire an image from the currently selected TWAIN device.") \
    X(8, 2, GET, DeviceCount, NONBROWSABLE, (LONG* Value), "", "The number of TWAIN devices installed on the system.") \
    X(9, 3, GET, CurrentDevice, NONBROWSABLE, (LONG* Value), "", "The index number of the currently selected TWAIN device.") \
    X(10, 3, PUT, CurrentDevice, NONBROWSABLE, (LONG Value), "Value", "The index number of the currently selected TWAIN device.") \
    X(11, 4, GET, BMPHandle, HIDDEN, (LONG* Value), "", "Windows handle to a bitmap object containing the image.") \
    X(12, 5, GET, CanDisableInterface, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Shows whether the current TWAIN device allows its user interface to be disabled.") \
    X(13, 6, GET, UseInterface, NONE, (VARIANT_BOOL* Value), "", "Indicates whether the device's own user interface should be displayed.") \
    X(14, 6, PUT, UseInterface, NONE, (VARIANT_BOOL Value), "Value", "Indicates whether the device's own user interface should be displayed.") \
    X(15, 7, GET, WaitForAcquire, NONE, (VARIANT_BOOL* Value), "", "If False, code continues execution after calling Acquire method.") \
    X(16, 7, PUT, WaitForAcquire, NONE, (VARIANT_BOOL Value), "Value", "If False, code continues execution after calling Acquire method.") \
    X(17, 8, GET, DoubleBuffered, HIDDEN, (VARIANT_BOOL* Value), "", "") \
    X(18, 8, PUT, DoubleBuffered, HIDDEN, (VARIANT_BOOL Value), "Value", "") \
    X(19, 9, GET, AlignDisabled, HIDDEN, (VARIANT_BOOL* Value), "", "") \
    X(20, 10, GET, VisibleDockClientCount, HIDDEN, (LONG* Value), "", "") \
    X(21, 12, FUNC, DrawTextBiDiModeFlagsReadingOnly, NONE, (LONG* Result), "", "") \
    X(22, -514, GET, Enabled, HIDDEN, (VARIANT_BOOL* Value), "", "") \
    X(23, -514, PUT, Enabled, HIDDEN, (VARIANT_BOOL Value), "Value", "") \
    X(24, 13, FUNC, InitiateAction, NONE, (), "", "") \
    X(25, 14, FUNC, IsRightToLeft, NONE, (VARIANT_BOOL* Result), "", "") \
    X(26, 17, FUNC, UseRightToLeftReading, NONE, (VARIANT_BOOL* Result), "", "") \
    X(27, 18, FUNC, UseRightToLeftScrollBar, NONE, (VARIANT_BOOL* Result), "", "") \
    X(28, 19, GET, Visible, HIDDEN, (VARIANT_BOOL* Value), "", "") \
    X(29, 19, PUT, Visible, HIDDEN, (VARIANT_BOOL Value), "Value", "") \
    X(30, 20, GET, Cursor, NONE, (TCursor* Value), "", "") \
    X(31, 20, PUT, Cursor, NONE, (TCursor Value), "Value", "") \
    X(32, 21, GET, HelpType, NONE, (TxHelpType* Value), "", "") \
    X(33, 21, PUT, HelpType, NONE, (TxHelpType Value), "Value", "") \
    X(34, 22, GET, HelpKeyword, NONE, (BSTR* Value), "", "") \
    X(35, 22, PUT, HelpKeyword, NONE, (BSTR Value), "Value", "") \
    X(36, 24, FUNC, SetSubComponent, NONE, (VARIANT_BOOL IsSubComponent), "IsSubComponent", "") \
    X(37, -552, FUNC, AboutBox, NONE, (), "", "Displays an About box for ScanlatchX.") \
    X(38, 11, GET, Picture, NONBROWSABLE, (IPictureDisp** Value), "", "Transfers an image to other controls with a Picture property.") \
    X(39, 15, FUNC, SaveToFile, NONE, (BSTR FileName), "FileName", "Save the current image to a BMP, JPG, TIF or PDF file.") \
    X(40, 16, GET, JPEGQuality, NONE, (LONG* Value), "", "Quality parameter for saving of JPEG files.") \
    X(41, 16, PUT, JPEGQuality, NONE, (LONG Value), "Value", "Quality parameter for saving of JPEG files.") \
    X(42, 23, GET, PixelType, NONBROWSABLE, (TxPixelType* Value), "", "The type of colour format used to define each pixel.") \
    X(43, 23, PUT, PixelType, NONBROWSABLE, (TxPixelType Value), "Value", "The type of colour format used to define each pixel.") \
    X(44, 25, GET, PixelTypeAllowed, NONBROWSABLE, (TxPixelType PixType, VARIANT_BOOL* Value), "PixType", "Indicates whether a specific value of PixelType is supported by the current device.") \
    X(45, 26, GET, DeviceName, NONBROWSABLE, (LONG Index, BSTR* Value), "Index", "The name of the TWAIN device referenced by Index.") \
    X(46, 27, GET, ShowProgress, NONE, (VARIANT_BOOL* Value), "", "Indicates whether a progress bar will be displayed.") \
    X(47, 27, PUT, ShowProgress, NONE, (VARIANT_BOOL Value), "Value", "Indicates whether a progress bar will be displayed.") \
    X(48, 28, GET, Connected, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Indicates whether the currently selected device is connected to the system.") \
    X(49, 29, GET, Units, NONBROWSABLE, (TxTwainUnits* Value), "", "") \
    X(50, 29, PUT, Units, NONBROWSABLE, (TxTwainUnits Value), "Value", "") \
    X(51, 30, GET, Resolution, NONBROWSABLE, (double* Value), "", "Image resolution in dots per unit of measure.") \
    X(52, 30, PUT, Resolution, NONBROWSABLE, (double Value), "Value", "Image resolution in dots per unit of measure.") \
    X(53, 31, GET, ResolutionMin, NONBROWSABLE, (double* Value), "", "Minimum available value for resolution.") \
    X(54, 32, GET, ResolutionMax, NONBROWSABLE, (double* Value), "", "Maximum available value for resolution.") \
    X(55, 33, GET, ResolutionStep, NONBROWSABLE, (double* Value), "", "Step size for available resolution values.") \
    X(56, 34, GET, UnitsAllowed, NONBROWSABLE, (TxTwainUnits UnitType, VARIANT_BOOL* Value), "UnitType", "Indicates whether a specific value of Units is supported by the current device.") \
    X(57, 35, GET, ImageLeft, NONBROWSABLE, (double* Value), "", "Position of left side of image in units of measure.") \
    X(58, 35, PUT, ImageLeft, NONBROWSABLE, (double Value), "Value", "Position of left side of image in units of measure.") \
    X(59, 36, GET, ImageTop, NONBROWSABLE, (double* Value), "", "Position of top of image in units of measure.") \
    X(60, 36, PUT, ImageTop, NONBROWSABLE, (double Value), "Value", "Position of top of image in units of measure.") \
    X(61, 37, GET, ImageRight, NONBROWSABLE, (double* Value), "", "Position of right side of image in units of measure.") \
    X(62, 37, PUT, ImageRight, NONBROWSABLE, (double Value), "Value", "Position of right side of image in units of measure.") \
    X(63, 38, GET, ImageBottom, NONBROWSABLE, (double* Value), "", "Position of bottom of image in units of measure.") \
    X(64, 38, PUT, ImageBottom, NONBROWSABLE, (double Value), "Value", "Position of bottom of image in units of measure.") \
    X(65, 39, FUNC, Copy, NONE, (), "", "Copies the acquired image to the clipboard.") \
    X(66, 40, FUNC, SelectDevice, NONE, (VARIANT_BOOL* Result), "", "Displays a dialog for device selection.") \
    X(67, 41, GET, Busy, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Indicates whether image acquisition is currently in progress.") \
    X(68, 42, GET, XResolution, NONBROWSABLE, (double* Value), "", "Image resolution in X direction.") \
    X(69, 42, PUT, XResolution, NONBROWSABLE, (double Value), "Value", "Image resolution in X direction.") \
    X(70, 43, GET, XResolutionMin, NONBROWSABLE, (double* Value), "", "Minimum available value for XResolution.") \
    X(71, 44, GET, XResolutionMax, NONBROWSABLE, (double* Value), "", "Maximum available value for XResolution.") \
    X(72, 45, GET, XResolutionStep, NONBROWSABLE, (double* Value), "", "Step size for available XResolution values.") \
    X(73, 46, GET, YResolution, NONBROWSABLE, (double* Value), "", "Image resolution in Y direction.") \
    X(74, 46, PUT, YResolution, NONBROWSABLE, (double Value), "Value", "Image resolution in Y direction.") \
    X(75, 47, GET, YResolutionMin, NONBROWSABLE, (double* Value), "", "Minimum available value for YResolution.") \
    X(76, 48, GET, YResolutionMax, NONBROWSABLE, (double* Value), "", "Maximum available value for YResolution.") \
    X(77, 49, GET, YResolutionStep, NONBROWSABLE, (double* Value), "", "Step size for available YResolution values.") \
    X(78, 50, FUNC, SetImageLayout, NONE, (double Left, double Right, double Top, double Bottom), "Left,Right,Top,Bottom", "Sets the size and position of the image in a single command.") \
    X(79, 51, GET, AppName, NONE, (BSTR* Value), "", "The name of the application.") \
    X(80, 51, PUT, AppName, NONE, (BSTR Value), "Value", "The name of the application.") \
    X(81, 52, GET, HasADF, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Indicates whether the current device has an automatic document feeder.") \
    X(82, 53, GET, UseADF, NONE, (VARIANT_BOOL* Value), "", "Enables an automatic document feeder if set to True.") \
    X(83, 53, PUT, UseADF, NONE, (VARIANT_BOOL Value), "Value", "Enables an automatic document feeder if set to True.") \
    X(84, 54, GET, MultiImage, NONE, (VARIANT_BOOL* Value), "", "Enables multiple image acquisition if set to True.") \
    X(85, 54, PUT, MultiImage, NONE, (VARIANT_BOOL Value), "Value", "Enables multiple image acquisition if set to True.") \
    X(86, 55, GET, ImageCount, NONBROWSABLE, (LONG* Value), "", "The number of images held in memory.") \
    X(87, 56, GET, PageCount, NONBROWSABLE, (LONG* Value), "", "The number of pages read during the last Acquire command.") \
    X(88, 57, GET, ImagesToRead, NONE, (LONG* Value), "", "The number of images to be acquired.") \
    X(89, 57, PUT, ImagesToRead, NONE, (LONG Value), "Value", "The number of images to be acquired.") \
    X(90, 58, GET, KeepImages, NONE, (VARIANT_BOOL* Value), "", "Determines whether all images acquired will be held in memory.") \
    X(91, 58, PUT, KeepImages, NONE, (VARIANT_BOOL Value), "Value", "Determines whether all images acquired will be held in memory.") \
    X(92, 59, GET, SelectedImage, NONBROWSABLE, (LONG* Value), "", "The number of the image to be exported.") \
    X(93, 59, PUT, SelectedImage, NONBROWSABLE, (LONG Value), "Value", "The number of the image to be exported.") \
    X(94, 60, FUNC, SaveMultiPageTIF, NONE, (BSTR FileName), "FileName", "Save all the images in memory to a multi-page TIF file.") \
    X(95, 61, FUNC, InsertTIF, NONE, (BSTR Source, BSTR Dest, LONG Page), "Source,Dest,Page", "Inserts the current selected image into an existing TIF file.") \
    X(96, 62, GET, AutoDeskew, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Enables automatic deskew correction.") \
    X(97, 62, PUT, AutoDeskew, NONBROWSABLE, (VARIANT_BOOL Value), "Value", "Enables automatic deskew correction.") \
    X(98, 63, GET, Contrast, NONBROWSABLE, (double* Value), "", "Contrast of the image.") \
    X(99, 63, PUT, Contrast, NONBROWSABLE, (double Value), "Value", "Contrast of the image.") \
    X(100, 64, GET, ContrastMin, NONBROWSABLE, (double* Value), "", "Minimum available value for Contrast.") \
    X(101, 65, GET, ContrastMax, NONBROWSABLE, (double* Value), "", "Maximum available value for Contrast.") \
    X(102, 66, GET, ContrastStep, NONBROWSABLE, (double* Value), "", "Step size for available Contrast values.") \
    X(103, 67, GET, Brightness, NONBROWSABLE, (double* Value), "", "Brightness of the image.") \
    X(104, 67, PUT, Brightness, NONBROWSABLE, (double Value), "Value", "Brightness of the image.") \
    X(105, 68, GET, BrightnessMin, NONBROWSABLE, (double* Value), "", "Minimum available value for Brightness.") \
    X(106, 69, GET, BrightnessMax, NONBROWSABLE, (double* Value), "", "Maximum available value for Brightness.") \
    X(107, 70, GET, BrightnessStep, NONBROWSABLE, (double* Value), "", "Step size for available Brightness values.") \
    X(108, 71, GET, AutoBright, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Enables automatic brightness adjustment.") \
    X(109, 71, PUT, AutoBright, NONBROWSABLE, (VARIANT_BOOL Value), "Value", "Enables automatic brightness adjustment.") \
    X(110, 72, FUNC, SaveMultiPagePDF, NONE, (BSTR FileName), "FileName", "Save all the images in memory to a multi-page PDF file.") \
    X(111, 73, FUNC, AddToPDF, NONE, (LONG Page), "Page", "Store the current image for later inclusion in a multi-page PDF file.") \
    X(112, 74, FUNC, WritePDF, NONE, (BSTR FileName), "FileName", "Write a multi-page PDF file which includes previously stored images.") \
    X(113, 75, FUNC, ClearPDF, NONE, (), "", "Clear all images from memory to start a new multi-page PDF file.") \
    X(114, 76, GET, DuplexSupported, NONBROWSABLE, (LONG* Value), "", "Indicates whether the current device supports duplex scanning.") \
    X(115, 77, GET, DuplexEnabled, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Enables duplex scanning.") \
    X(116, 77, PUT, DuplexEnabled, NONBROWSABLE, (VARIANT_BOOL Value), "Value", "Enables duplex scanning.") \
    X(117, 78, FUNC, Clear, NONE, (), "", "Clears all images from memory.") \
    X(118, 79, GET, ClearBeforeAcquire, NONE, (VARIANT_BOOL* Value), "", "Clears images from memory before starting a new Acquire command.") \
    X(119, 79, PUT, ClearBeforeAcquire, NONE, (VARIANT_BOOL Value), "Value", "Clears images from memory before starting a new Acquire command.") \
    X(120, 80, FUNC, AddToTIF, NONE, (LONG Page), "Page", "Store the current image for later inclusion in a multi-page TIFF file.") \
    X(121, 81, FUNC, WriteTIF, NONE, (BSTR FileName), "FileName", "Write a multi-page TIFF file which includes previously stored images.") \
    X(122, 82, FUNC, ClearTIF, NONE, (), "", "Clear all images from memory to start a new multi-page TIFF file.") \
    X(123, 83, GET, Threshold, NONBROWSABLE, (double* Value), "", "The dividing line between black and white pixels.") \
    X(124, 83, PUT, Threshold, NONBROWSABLE, (double Value), "Value", "The dividing line between black and white pixels.") \
    X(125, 84, FUNC, Invert, HIDDEN, (), "", "") \
    X(126, 85, GET, MaxWidth, NONBROWSABLE, (double* Value), "", "Maximum physical width of the device.") \
    X(127, 86, GET, MaxHeight, NONBROWSABLE, (double* Value), "", "Maximum physical height of the device.") \
    X(128, 87, FUNC, Unload, NONE, (), "", "Unloads TWAIN_32.DLL from memory.") \
    X(129, 88, GET, ADFLoaded, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Indicates whether the automatic document feeder is loaded.") \
    X(130, 89, GET, IsBlank, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Detects whether the image is a blank white page.") \
    X(131, 90, GET, BlankTol, NONBROWSABLE, (LONG* Value), "", "Tolerance used for detecting blank pages.") \
    X(132, 90, PUT, BlankTol, NONBROWSABLE, (LONG Value), "Value", "Tolerance used for detecting blank pages.") \
    X(133, 91, FUNC, InsertPDF, NONE, (BSTR Source, BSTR Dest, LONG Page), "Source,Dest,Page", "Inserts the current selected image into an existing PDF file.") \
    X(134, 92, GET, KeepInterfaceOpen, NONE, (VARIANT_BOOL* Value), "", "Indicates whether the device user interface remains open after acquiring an image.") \
    X(135, 92, PUT, KeepInterfaceOpen, NONE, (VARIANT_BOOL Value), "Value", "Indicates whether the device user interface remains open after acquiring an image.") \
    X(136, 93, GET, FileFormatAllowed, NONBROWSABLE, (TxFileFormat FileType, VARIANT_BOOL* Value), "FileType", "Indicates whether file format for AcquireToFile is supported.") \
    X(137, 94, GET, FileTransferSupported, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Indicates whether file transfer (AcquireToFile) is supported.") \
    X(138, 95, FUNC, AcquireToFile, NONE, (BSTR FileName), "FileName", "Acquires image directly to disk from driver.") \
    X(139, 96, GET, FileFormat, NONBROWSABLE, (TxFileFormat* Value), "", "File format to be used by AcquireToFile.") \
    X(140, 96, PUT, FileFormat, NONBROWSABLE, (TxFileFormat Value), "Value", "File format to be used by AcquireToFile.") \
    X(141, 97, GET, BlankBorder, NONBROWSABLE, (double* Value), "", "Size of border to ignore when detecting blank pages.") \
    X(142, 97, PUT, BlankBorder, NONBROWSABLE, (double Value), "Value", "Size of border to ignore when detecting blank pages.") \
    X(143, 98, GET, AutoBorder, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Automatically detects the image border and sets scan size to remove border.") \
    X(144, 98, PUT, AutoBorder, NONBROWSABLE, (VARIANT_BOOL Value), "Value", "Automatically detects the image border and sets scan size to remove border.") \
    X(145, 99, GET, PDFTitle, NONBROWSABLE, (BSTR* Value), "", "Title of the PDF document.") \
    X(146, 99, PUT, PDFTitle, NONBROWSABLE, (BSTR Value), "Value", "Title of the PDF document.") \
    X(147, 100, GET, PDFSubject, NONBROWSABLE, (BSTR* Value), "", "Subject of the PDF document.") \
    X(148, 100, PUT, PDFSubject, NONBROWSABLE, (BSTR Value), "Value", "Subject of the PDF document.") \
    X(149, 101, GET, PDFAuthor, NONBROWSABLE, (BSTR* Value), "", "Author of the PDF document.") \
    X(150, 101, PUT, PDFAuthor, NONBROWSABLE, (BSTR Value), "Value", "Author of the PDF document.") \
    X(151, 102, GET, PDFKeywords, NONBROWSABLE, (BSTR* Value), "", "Keywords associated with the PDF document.") \
    X(152, 102, PUT, PDFKeywords, NONBROWSABLE, (BSTR Value), "Value", "Keywords associated with the PDF document.") \
    X(153, 103, GET, MICREnabled, NONBROWSABLE, (VARIANT_BOOL* Value), "", "Enables MICR feature of scanner.") \
    X(154, 103, PUT, MICREnabled, NONBROWSABLE, (VARIANT_BOOL Value), "Value", "Enables MICR feature of scanner.") \
    X(155, 104, GET, MICRHandle, NONBROWSABLE, (LONG* Value), "", "Returns a handle to MICR data from scanner.") \
    X(156, 105, FUNC, SelectDeviceByName, NONE, (BSTR Name, VARIANT_BOOL* Result), "Name", "Select a TWAIN device by name.")

// C++ name of a table row's function.
#define ITWAIN_NAME_FUNC(name) name
// A GET row turns into get_ plus the name and a PUT row into put_ plus the name, which gives two
// distinct functions for one property: slots 9 and 10 become get_CurrentDevice and
// put_CurrentDevice. A FUNC row keeps its bare name, as Acquire does.
#define ITWAIN_NAME_GET(name) get_##name
#define ITWAIN_NAME_PUT(name) put_##name
#define ITWAIN_NAME(kind, name) ITWAIN_NAME_##kind(name)
// A row's parameter list with the interface pointer in front.
#define ITWAIN_WITH_SELF(...) (ITwain * self __VA_OPT__(, ) __VA_ARGS__)

// The vtable's functions take an ITwain pointer and ITwain holds a pointer to the vtable, so one
// of the two has to be declared before it is defined.
struct ITwain;

// The vtable of ITwain as the binary interface lays it out: plain function
// pointers, each taking the interface pointer first, IUnknown in slots 0 to
// 2, IDispatch in 3 to 6, then one slot per row of ITWAIN_MEMBERS.
struct ITwainVtbl {
    // The position of these entries is the contract, not their names: a client compiled elsewhere
    // calls the function at a fixed offset. The first three must be IUnknown's, in this order, for
    // the pointer to pass as an IUnknown pointer; with the next four it also passes as an
    // IDispatch pointer.
    HRESULT (*QueryInterface)(ITwain* self, REFIID riid, void** object);
    ULONG (*AddRef)(ITwain* self);
    ULONG (*Release)(ITwain* self);
    HRESULT (*GetTypeInfoCount)(ITwain* self, UINT* count);
    HRESULT (*GetTypeInfo)(ITwain* self, UINT index, LCID lcid, ITypeInfo** info);
    HRESULT (*GetIDsOfNames)(ITwain* self, REFIID riid, LPCOLESTR* names, UINT count, LCID lcid, DISPID* ids);
    HRESULT (*Invoke)(ITwain* self, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* excepInfo, UINT* argError);
// Placing the parenthesised list right after ITWAIN_WITH_SELF turns it into that macro's
// arguments. Slot 10 thus gives HRESULT (*put_CurrentDevice)(ITwain* self, LONG Value), and slot
// 7, whose list is empty, gives HRESULT (*Acquire)(ITwain* self), as __VA_OPT__ drops the comma.
#define ITWAIN_ENTRY(slot, dispid, kind, name, flags, params, names, help) \
    HRESULT(*ITWAIN_NAME(kind, name)) ITWAIN_WITH_SELF params;
    ITWAIN_MEMBERS(ITWAIN_ENTRY)
#undef ITWAIN_ENTRY
};

// Size of one function pointer, the unit of the layout checks below. With 8-byte pointers, Invoke
// must lie at byte 48, Acquire at 56 and the last row, slot 156, at 1248, which makes a table of
// 1256 bytes.
inline constexpr std::size_t kTwainSlotSize = sizeof(void (*)());
static_assert(offsetof(ITwainVtbl, Invoke) == 6 * kTwainSlotSize);
// Compares the slot number written in each row with the position the row really has. A row that is
// inserted, dropped or moved without renumbering stops the build, and the message names the member
// and the slot it should have.
#define ITWAIN_CHECK_SLOT(slot, dispid, kind, name, flags, params, names, help)             \
    static_assert(offsetof(ITwainVtbl, ITWAIN_NAME(kind, name)) == (slot) * kTwainSlotSize, \
                  "ITwain::" #name " must sit in vtable slot " #slot);
ITWAIN_MEMBERS(ITWAIN_CHECK_SLOT)
#undef ITWAIN_CHECK_SLOT
static_assert(sizeof(ITwainVtbl) == 157 * kTwainSlotSize, "ITwain has 157 slots");

// An ITwain interface pointer: it points to the vtable pointer. The members
// call through the vtable, so a caller needs only this header.
struct ITwain {
    // Must remain the only data here, and ITwain must have no virtual function: a client takes the
    // interface pointer as the address of the vtable pointer, and a compiler-made vtable pointer
    // or another field in front would be read in its place.
    const ITwainVtbl* lpVtbl;

    HRESULT QueryInterface(REFIID riid, void** object) { return lpVtbl->QueryInterface(this, riid, object); }
    ULONG AddRef() { return lpVtbl->AddRef(this); }
    ULONG Release() { return lpVtbl->Release(this); }
    HRESULT GetTypeInfoCount(UINT* count) { return lpVtbl->GetTypeInfoCount(this, count); }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
        return lpVtbl->GetTypeInfo(this, index, lcid, info);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
        return lpVtbl->GetIDsOfNames(this, riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argError) {
        return lpVtbl->Invoke(this, id, riid, lcid, flags, params, result, excepInfo, argError);
    }
// The wrapper takes its parameters by value as deduced types, and conversion to the real ones
// happens at the vtable call. put_Resolution(300) deduces int and passes 300.0; get_Busy(&flag)
// passes the pointer as it is. A plain 0 for a pointer parameter is deduced as int and does not
// compile, where nullptr does, and put_Units needs a TxTwainUnits value, not a number.
#define ITWAIN_CALL(slot, dispid, kind, name, flags, params, names, help) \
    HRESULT ITWAIN_NAME(kind, name)(auto... args) { return lpVtbl->ITWAIN_NAME(kind, name)(this, args...); }
    ITWAIN_MEMBERS(ITWAIN_CALL)
#undef ITWAIN_CALL
};

// A bare declaration keeps the control's header out of the containers that include this one.
// TTwain can therefore hold the control by pointer only, and whatever needs the full type, such as
// deleting it, lives in the .cpp.
class TScanlatch;

// The COM object of coclass Twain: it wraps one TScanlatch, passes every
// ITwain member on to it, and fires ITwainEvents on the connected sink.
// IUnknown and IDispatch are this object's own C++ face; ITwain is a
// separate face whose vtable is built from the member table.
class TTwain final : public IDispatch,
                     public IConnectionPointContainer,
                     public IOleObject,
                     public ISupportErrorInfo,
                     public IPersistStreamInit,
                     public IPersistPropertyBag,
                     public IProvideClassInfo {
public:
    // Creates the control; needs a running QApplication.
    TTwain();
    // face_.owner points back to the object it was built in, so a copy would carry a face that
    // leads to the original; it would also share the owned control_ and delete it twice.
    TTwain(const TTwain&) = delete;
    TTwain& operator=(const TTwain&) = delete;

    TScanlatch& Control() { return *control_; }
    // The ITwain face, not AddRef'd, and the object behind such a face.
    ITwain* Interface() { return &face_.face; }
    // The cast works because face is the first member of Face, so both have the same address, with
    // owner behind it. It holds only for pointers that came from Interface(); an ITwain built
    // otherwise has no owner behind it, and the cast would read foreign memory.
    static TTwain& Of(ITwain* face) { return *reinterpret_cast<Face*>(face)->owner; }

    // One implementation serves all seven bases, so a reference taken through any of them counts
    // in refs_. IID_ITwain is answered with the separate face rather than with a base of this
    // class.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    // May destroy the object: nothing may be touched through the pointer once this returns 0, even
    // where the deletion is put off because the control is still in use.
    ULONG Release() override;

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    // The late-bound way in: after the riid check it hands the object and the arguments to
    // InvokeTwainMember, with flags telling a property's get from its put. The locale is ignored
    // here, as it is in the name lookup.
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argError) override;

// Here the list is used as written, without self: slot 44 declares HRESULT
// get_PixelTypeAllowed(TxPixelType PixType, VARIANT_BOOL* Value). These members are not virtual
// and override nothing; clients reach them through the ITwain face or Invoke. A row added to the
// table thus declares a member that still has to be written.
#define ITWAIN_DECLARE(slot, dispid, kind, name, flags, params, names, help) HRESULT ITWAIN_NAME(kind, name) params;
    ITWAIN_MEMBERS(ITWAIN_DECLARE)
#undef ITWAIN_DECLARE

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // Saved state: the control's published properties as a component
    // stream, or the browsable read-write dispatch properties by name.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    // IPersistStreamInit and IPersistPropertyBag both declare InitNew, and this one override
    // answers for both, as GetClassID does. By COM's rules a container calls either InitNew or a
    // Load on a new object, not both.
    HRESULT InitNew() override;
    // An overload of the stream Load: the argument types choose between them, and each overrides
    // another interface's function. The two forms of saved state differ, so what one pair writes
    // the other cannot be expected to read.
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

    HRESULT GetClassInfo(ITypeInfo** info) override;

private:
    // What an ITwain pointer points to: the interface (its vtable pointer)
    // first, so the pointer converts back, then the way to its object.
    struct Face {
        ITwain face;
        TTwain* owner;
    };

    // Private, so the object can live only on the heap and goes only through Release; a TTwain on
    // the stack or in a smart pointer with the default deleter does not compile. The class is
    // final and deletes itself as TTwain, so no base needs a virtual destructor.
    ~TTwain();
    // Runs from the constructor's body, when face_, eventPoint_ and the other members exist,
    // because the handlers it installs lead to FireEvent and the container it sets is this
    // object's IOleObject base.
    void InitializeControl();
    // Calls the sink's event; a failing sink raises EOleException.
    void FireEvent(DISPID id);
    // The state as it would be saved, to tell whether it changed.
    std::string SavedState();

    // Built with the address of kTwainVtable and this. It lies inside the object, so an ITwain
    // pointer stays valid exactly as long as the object does, and a client needs a reference on
    // the object to keep it.
    Face face_;
    // Starts at 1: the creator owns the first reference and needs no AddRef, but has to release
    // it. QueryInterface then adds one, so a creator that only passes an interface on ends with 2
    // and gives its own back, leaving 1. Atomic, so that concurrent calls neither lose a count nor
    // both see 0.
    std::atomic<ULONG> refs_{1};
    TScanlatch* control_;
    IOleClientSite* clientSite_ = nullptr;
    TSingleSinkPoint eventPoint_{*this, DIID_ITwainEvents};
    std::string cleanState_;
};

// The library's exports, served from here; modulePath is the library file.
HRESULT TwainGetClassObject(REFCLSID clsid, REFIID riid, void** object);
// By COM's convention S_OK lets the library go and S_FALSE keeps it loaded. Both are success
// codes, so SUCCEEDED cannot tell them apart.
HRESULT TwainCanUnloadNow();
HRESULT TwainRegisterServer(const std::string& modulePath);
HRESULT TwainUnregisterServer();
