/*
 * Gives out memory blocks through one mutex-guarded table that records each block's address, size
 * and lock count. A handle is looked up there before its memory is used, so an unknown one is
 * refused without being followed. Lock counts are only reported: they neither pin a block nor stop
 * it from being freed.
 */
#include "platform/win/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
    void* memory;
    std::size_t size;
    unsigned locks;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> blocks;
    // Moveable handles are never reused, so a stale one stays refused.
    std::uintptr_t nextMoveable = 0x1000;
};

Table& TheTable()
{
    static Table table;
    return table;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes)
{
    // A request for 0 bytes still allocates one, so it gets a real address and null can only mean
    // failure; GlobalSize reports 0 for it.
    void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                           : std::malloc(bytes ? bytes : 1);
    if (!memory)
        return nullptr;
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    // Since a fixed handle is the address itself, it can come up again once malloc reuses that
    // address.
    HGLOBAL handle = memory;
    if (flags & GMEM_MOVEABLE) {
        // Odd values are never addresses of a malloc block, so the two kinds
        // of handle cannot meet.
        handle = reinterpret_cast<HGLOBAL>(table.nextMoveable | 1);
        // The handles run 0x1001, 0x1003 and so on.
        table.nextMoveable += 2;
    }
    table.blocks.emplace(handle, Block{memory, bytes, 0});
    return handle;
}

void* GlobalLock(HGLOBAL handle)
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto found = table.blocks.find(handle);
    if (found == table.blocks.end())
        return nullptr;
    ++found->second.locks;
    return found->second.memory;
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto found = table.blocks.find(handle);
    // A block that is not locked stays at 0; decrementing the unsigned count would wrap it.
    if (found == table.blocks.end() || found->second.locks == 0)
        return FALSE;
    // After two locks, the first unlock returns TRUE and the second FALSE.
    return --found->second.locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    if (!handle)
        return nullptr;
    void* memory = nullptr;
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        const auto found = table.blocks.find(handle);
        if (found == table.blocks.end())
            return handle;
        // The entry leaves the table under the lock, so a second free of the same handle finds
        // nothing, and the memory is released afterwards.
        memory = found->second.memory;
        table.blocks.erase(found);
    }
    std::free(memory);
    return nullptr;
}

std::size_t GlobalSize(HGLOBAL handle)
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto found = table.blocks.find(handle);
    return found == table.blocks.end() ? 0 : found->second.size;
}

std::size_t GlobalLiveHandleCount()
{
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return table.blocks.size();
}
