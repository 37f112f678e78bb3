#pragma once
// The PDF operations of the image I/O object: a document begun on a file,
// pages added from the I/O object's current bitmap with its parameters, the
// document finished; or a one-page file in one call. The open document lives
// in the I/O object's PDF session, so destroying the I/O object finishes it,
// unless a page of it failed or an error unwinds past the code that began it.
#include <string>

#include "platform/imvane/ImvaneIO.h"
#include "platform/vcl/Streams.h"

// Finishes a document still open on this I/O object first, then clears the
// abort flag and opens the file. Raises EFCreateError ("Cannot create file
// "<full name>". <system text>") when it cannot be created; nothing is begun then.
void BeginPdfDocument(TImvaneIO& io, const std::string& fileName);
// Adds the current bitmap (converted to iv24RGB in place unless iv1g or
// iv24RGB) as the next page; nothing without a bitmap. Raises EPDFError with
// no open document; an encoder error propagates and the document stays open
// with its earlier pages (FinishPdfDocument still writes them).
void AddPdfPage(TImvaneIO& io);
// Writes the open document with the information texts of the parameters as
// they are now and puts the file in place. The document and the file are let
// go also when writing fails (the error then propagates and the target keeps
// its old content). Without an open document it does nothing.
void FinishPdfDocument(TImvaneIO& io);
// A complete one-page PDF of the current bitmap; the finish-work notification
// follows in every case, also after an error.
void WriteOnePagePdf(TImvaneIO& io, TStream& stream);
// As WriteOnePagePdf into the named file; on success the parameters' FileName
// and FileType (ioPDF) are set. A failure leaves an existing file unchanged.
void SaveOnePagePdfFile(TImvaneIO& io, const std::string& fileName);
// This image pack's I/O object has no asynchronous mode, so this writes at once.
void WriteOnePagePdfQueued(TImvaneIO& io, TStream& stream);
