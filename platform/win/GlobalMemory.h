#pragma once
// Global memory handles, one table for the whole process: the TWAIN client,
// the data source manager and every source allocate, lock and free each
// other's blocks. A fixed block's handle is its address, as on Windows; a
// moveable block gets a handle of its own that must be locked for the
// address. Bad and freed handles are refused, never dereferenced.
#include <cstddef>

#include "platform/win/WinTypes.h"

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Null when the memory cannot be had.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// The block's address, or null for a bad handle. Counts a lock.
void* GlobalLock(HGLOBAL handle);
// Nonzero while the block stays locked; FALSE when now unlocked or bad.
BOOL GlobalUnlock(HGLOBAL handle);
// Null on success (also for a null handle); the handle itself when refused.
HGLOBAL GlobalFree(HGLOBAL handle);
// The size asked for at allocation; 0 for a bad handle.
std::size_t GlobalSize(HGLOBAL handle);

// Handles allocated and not yet freed, for leak checks.
std::size_t GlobalLiveHandleCount();
