#include "pdf/ImvanePdf.h"

#include <exception>
#include <memory>

#include "pdf/PdfDocument.h"
#include "pdf/PdfOutputFile.h"

// The open document of an I/O object and the file it goes to.
class TPdfSession {
public:
    TPdfSession(TImvaneIO& io, const std::string& fileName)
        : io_(io), file_(fileName), document_(NewPdfDocument()), unwinding_(std::uncaught_exceptions())
    {
    }
    // A document begun and not finished is written now, while the I/O
    // object's bitmap and parameters still exist; but not when a page of it
    // failed, nor when an error unwinds past the code that began it: the
    // target then keeps its old content. Never throws.
    ~TPdfSession()
    {
        if (failed_ || std::uncaught_exceptions() > unwinding_)
            return;
        try {
            Finish();
        } catch (...) {
        }
    }

    void AddPage(TIVBitmap& bitmap, ProgressRecord& progress)
    {
        try {
            AppendPdfImagePage(*document_, bitmap, io_.Params(), progress);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    // The document is let go before writing, so a failure is never written twice.
    void Finish()
    {
        std::unique_ptr<TPdfDocument> document = std::move(document_);
        if (!document)
            return;
        EmitPdfDocument(std::move(document), file_, io_.Params());
        file_.Commit();
    }

private:
    TImvaneIO& io_;
    TPdfOutputFile file_;
    std::unique_ptr<TPdfDocument> document_;
    const int unwinding_;
    bool failed_ = false;
};

namespace {

void EndPdfSession(TPdfSession* session) noexcept
{
    delete session;
}

// Pages are one-bit or 24-bit; any other format becomes 24-bit in place.
TIVBitmap* PageBitmap(TImvaneIO& io)
{
    TIVBitmap* bitmap = io.Bitmap();
    if (bitmap && bitmap->PixelFormat() != iv1g && bitmap->PixelFormat() != iv24RGB)
        bitmap->ConvertTo24RGB();
    return bitmap;
}

ProgressRecord ProgressOf(TImvaneIO& io)
{
    ProgressRecord progress;
    progress.Progress = io.OnProgress;
    progress.Sender = &io;
    progress.Aborting = &io.Aborting();
    return progress;
}

} // namespace

void BeginPdfDocument(TImvaneIO& io, const std::string& fileName)
{
    FinishPdfDocument(io);
    io.Aborting() = false;
    io.Extension().Pdf = {new TPdfSession(io, fileName), EndPdfSession};
}

void AddPdfPage(TImvaneIO& io)
{
    if (!io.Bitmap())
        return;
    TPdfSession* session = io.Extension().Pdf.get();
    if (!session)
        throw EPDFError("No PDF document is open");
    TIVBitmap* bitmap = PageBitmap(io);
    io.Aborting() = false;
    ProgressRecord progress = ProgressOf(io);
    session->AddPage(*bitmap, progress);
}

void FinishPdfDocument(TImvaneIO& io)
{
    // Let go also when writing fails: the session's end then writes nothing more.
    const std::unique_ptr<TPdfSession, TPdfSessionEnd> session = std::move(io.Extension().Pdf);
    if (session)
        session->Finish();
}

void WriteOnePagePdf(TImvaneIO& io, TStream& stream)
{
    io.Aborting() = false;
    TIVBitmap* bitmap = PageBitmap(io);
    if (!bitmap) {
        io.SignalFinishWork();
        return;
    }
    ProgressRecord progress = ProgressOf(io);
    try {
        EmitSingleImagePdf(stream, *bitmap, io.Params(), progress);
    } catch (...) {
        io.SignalFinishWork();
        throw;
    }
    io.SignalFinishWork();
}

void SaveOnePagePdfFile(TImvaneIO& io, const std::string& fileName)
{
    TPdfOutputFile file(fileName);
    WriteOnePagePdf(io, file);
    file.Commit();
    io.Params().FileName = fileName;
    io.Params().FileType = ioPDF;
}

void WriteOnePagePdfQueued(TImvaneIO& io, TStream& stream)
{
    WriteOnePagePdf(io, stream);
}
