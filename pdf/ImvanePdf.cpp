#include "pdf/ImvanePdf.h"

#include <memory>

#include "pdf/PdfDocument.h"
#include "pdf/PdfOutputFile.h"

namespace {

// The open document of an I/O object and the file it goes to.
class TPdfIOState : public TImvaneIOExtension {
public:
    explicit TPdfIOState(TImvaneIO& io) : io_(io) {}
    // Runs while the I/O object's bitmap and parameters still exist; a
    // document begun and not finished is written now. Never throws.
    ~TPdfIOState() override
    {
        try {
            Finish();
        } catch (...) {
        }
    }

    bool IsOpen() const { return document_ != nullptr; }
    TPdfDocument& Document() { return *document_; }

    void Open(std::unique_ptr<TPdfDocument> document, std::unique_ptr<TPdfOutputFile> file)
    {
        document_ = std::move(document);
        file_ = std::move(file);
    }

    // Both are let go before writing, so a failure is never written twice.
    void Finish()
    {
        std::unique_ptr<TPdfDocument> document = std::move(document_);
        std::unique_ptr<TPdfOutputFile> file = std::move(file_);
        if (!document || !file)
            return;
        EmitPdfDocument(std::move(document), *file, io_.Params());
        file->Commit();
    }

private:
    TImvaneIO& io_;
    std::unique_ptr<TPdfDocument> document_;
    std::unique_ptr<TPdfOutputFile> file_;
};

TPdfIOState* FindState(TImvaneIO& io)
{
    return dynamic_cast<TPdfIOState*>(io.Extension().get());
}

TPdfIOState& StateOf(TImvaneIO& io)
{
    if (TPdfIOState* state = FindState(io))
        return *state;
    io.Extension() = std::make_unique<TPdfIOState>(io);
    return *FindState(io);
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
    TPdfIOState& state = StateOf(io);
    if (state.IsOpen())
        state.Finish();
    io.Aborting() = false;
    auto file = std::make_unique<TPdfOutputFile>(fileName);
    state.Open(NewPdfDocument(), std::move(file));
}

void AddPdfPage(TImvaneIO& io)
{
    if (!io.Bitmap())
        return;
    TPdfIOState* state = FindState(io);
    if (!state || !state->IsOpen())
        throw EPDFError("No PDF document is open");
    TIVBitmap* bitmap = PageBitmap(io);
    io.Aborting() = false;
    ProgressRecord progress = ProgressOf(io);
    AppendPdfImagePage(state->Document(), *bitmap, io.Params(), progress);
}

void FinishPdfDocument(TImvaneIO& io)
{
    if (TPdfIOState* state = FindState(io))
        state->Finish();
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
