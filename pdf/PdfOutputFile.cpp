/*
 * Forwards reads, writes and seeks to the descriptor of file_, so all of them share that file's
 * one position.
 */
#include "pdf/PdfOutputFile.h"

#include <unistd.h>

int64_t TPdfOutputFile::Read(void* buffer, int64_t count)
{
    return ReadDescriptor(file_.Descriptor(), buffer, count);
}

int64_t TPdfOutputFile::Write(const void* buffer, int64_t count)
{
    return WriteDescriptor(file_.Descriptor(), buffer, count);
}

int64_t TPdfOutputFile::Seek(int64_t offset, TSeekOrigin origin)
{
    return SeekDescriptor(file_.Descriptor(), offset, origin);
}

void TPdfOutputFile::SetSize(int64_t newSize)
{
    // A negative descriptor is caught before ftruncate sees it; resizing does not move the file
    // position.
    if (file_.Descriptor() < 0 || ::ftruncate(file_.Descriptor(), off_t(newSize)) != 0)
        throw EWriteError();
}
