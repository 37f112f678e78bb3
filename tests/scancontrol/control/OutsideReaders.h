#pragma once
// The control's files as outside tools read them: the readers the PDF and
// TIFF tests use (qpdf, libtiff), a command's output, and a decoded TIFF
// page as an image.
#include <QImage>

#include <string>

#include "tests/platform/vcl/TestFiles.h"
#include "tests/scancontrol/pdf/PdfFixtures.h"
#include "tests/scancontrol/tiff/TiffDecode.h"

// What the command wrote to its output and error streams.
inline std::string Output(const std::string& command) { return CommandOutput(command + " 2>&1"); }

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The decoded pixels of a page as an image, null when libtiff could not
// decode it.
inline QImage PixelsOf(const DecodedPage& page) {
    if (page.rgb.empty()) return QImage();
    return QImage(reinterpret_cast<const uchar*>(page.rgb.data()), int(page.width), int(page.height),
                  3 * int(page.width), QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}
