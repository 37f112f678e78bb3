#pragma once
// Page files the bench driver reads: BMP through the image pack, and binary
// netpbm (PBM, PGM, PPM) for convenience.
#include <string>

#include "platform/imvane/ImvaneIO.h"

// Loads the page into the I/O object's bitmap; raises Exception for files it cannot read.
void LoadPageFile(TImvaneIO& io, const std::string& fileName);
