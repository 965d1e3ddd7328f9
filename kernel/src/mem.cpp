// mem.cpp: the kernel's memory blocks, object pools and memory categories.
//
// Every block handed out carries a 16-byte header in front of the user
// pointer (which therefore keeps malloc's 16-byte alignment). The header
// says what the block is, so prim_prg_mem_free can release any of them:
//
//   kind         owner field           released by
//   Heap         unused                free()
//   PoolLive     its pool              back onto the pool's free list
//   PoolFree     next free object      (freeing it again is fatal)
//   Category     its category          the category's release hook, free()
//   ListRecord   unused                the list's storage, then free()
//
// Pools hand out fixed-size objects carved from slabs of `per_block`
// objects: once a slab exists, allocating and freeing are a few pointer
// moves, with no malloc per object. Pools are registered by name and live
// for the whole process: model code keeps their handles in globals that
// outlive a run, and defining a known name returns the same pool again. A
// pool with no object in use may be released: its slabs go back and its
// name is free for a new definition, while its record stays, marked
// released, so that a later use of the old handle ends the run with the
// pool's name instead of touching freed memory.
//
// A category name belongs to a run: within one run it keeps the block size
// it was first given, while a later run (with another model library, say)
// may give it another. Category records still live for the process, since
// model globals keep their handles from one run to the next: a handle of
// an earlier run takes its name again in the run that first allocates
// through it. The state blocks of the run's processes go back at its end
// (the core's teardown); a block that a model keeps counts as a leaked
// heap block.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kcore.h"
#include "room.h"
#include "util.h"

namespace simk {
namespace {

enum class BlockKind : uint32_t {
    Heap = 0x6b48u,
    PoolLive = 0x6b50u,
    PoolFree = 0x6b46u,
    Category = 0x6b43u,
    ListRecord = 0x6b4cu,
    Dead = 0x6b44u,
};

struct alignas(16) BlockHeader {
    void *owner;
    BlockKind kind;
    uint32_t reserved;
};
static_assert(sizeof(BlockHeader) == 16, "the block header keeps 16-byte alignment");

constexpr size_t kHeader = sizeof(BlockHeader);
constexpr int kDefaultPerBlock = 32;

struct Category {
    std::string name;
    size_t block_size = 0;
    void (*release)(void *) = nullptr;
    uint64_t run = 0;  // the last run that defined or used it
};

// The records of one category name: the one that holds the name in its
// run, and every definition ever made (one record per size and release
// hook, so alternating definitions reuse their records).
struct CategoryName {
    Category *current = nullptr;
    std::vector<std::unique_ptr<Category>> records;
};

BlockHeader *header_of(void *user) { return reinterpret_cast<BlockHeader *>(static_cast<char *>(user) - kHeader); }
void *user_of(BlockHeader *h) { return reinterpret_cast<char *>(h) + kHeader; }

size_t round16(size_t n) { return (n + 15u) & ~static_cast<size_t>(15u); }

// The memory rooms' state. Pool and category records are kept for the
// process: handles held in model globals stay valid up to the very end,
// static destructors included. The two counts are what the leak counters
// read (a counter each, kept by the allocator, not a scan of the pools).
struct MemState {
    std::map<std::string, PrgT_Pool *, std::less<>> pools;
    std::vector<PrgT_Pool *> released_pools;  // records of released pools, kept for the process
    std::map<std::string, CategoryName, std::less<>> categories;
    uint64_t run = 0;      // counts the runs begun; between runs, the last one's
    int heap_blocks = 0;   // live malloc-backed blocks (heap, category, list record)
    int pool_objects = 0;  // live pool objects, every pool
};

RoomState<MemState> g_mem;

std::map<std::string, PrgT_Pool *, std::less<>> &pool_registry() { return g_mem->pools; }
std::map<std::string, CategoryName, std::less<>> &category_registry() { return g_mem->categories; }

// Returns a new malloc-backed block of the given kind (zero-filled when
// `zero`), or NULL when the size overflows or memory is exhausted.
void *tagged_alloc(size_t bytes, BlockKind kind, void *owner, bool zero) {
    if (bytes > SIZE_MAX - kHeader) return nullptr;
    void *raw = zero ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
    if (!raw) return nullptr;
    auto *h = static_cast<BlockHeader *>(raw);
    h->owner = owner;
    h->kind = kind;
    h->reserved = 0;
    g_mem->heap_blocks++;
    return user_of(h);
}

void tagged_release(BlockHeader *h) {
    h->kind = BlockKind::Dead;
    g_mem->heap_blocks--;
    std::free(h);
}

}  // namespace
}  // namespace simk

// A named pool of fixed-size objects. Free objects are chained through the
// owner field of their headers, starting at free_head.
struct PrgT_Pool {
    std::string name;
    size_t obj_size = 0;
    size_t slot_size = 0;  // header + object, a multiple of 16
    int per_block = 0;
    int in_use = 0;
    bool released = false;      // prim_prg_pmo_release: the handle is dead
    void *free_head = nullptr;  // BlockHeader of the first free object (none once released)
    std::vector<void *> slabs;
};

namespace simk {
namespace {

// Ends the run when the handle names a released pool.
void pool_check_live(const PrgT_Pool *pool, const char *op) {
    if (pool->released)
        fatal({std::string(op) + ": pool \"" + pool->name + "\" was released and its handle is no longer valid"});
}

// Carves one more slab of per_block objects onto the pool's free list. A
// released pool has an empty free list, so its check costs the allocation's
// fast path nothing.
void pool_grow(PrgT_Pool *pool) {
    pool_check_live(pool, "prim_prg_pmo_alloc");
    const size_t n = static_cast<size_t>(pool->per_block);
    if (pool->slot_size > SIZE_MAX / n) fatal({"prim_prg_pmo_alloc: pool \"" + pool->name + "\" slab too large"});
    void *slab = std::aligned_alloc(16, pool->slot_size * n);
    if (!slab) fatal({"prim_prg_pmo_alloc: out of memory for pool \"" + pool->name + "\""});
    pool->slabs.push_back(slab);
    // Chain back to front so objects leave the slab in address order.
    char *base = static_cast<char *>(slab);
    for (size_t i = n; i-- > 0;) {
        auto *h = reinterpret_cast<BlockHeader *>(base + i * pool->slot_size);
        h->kind = BlockKind::PoolFree;
        h->reserved = 0;
        h->owner = pool->free_head;
        pool->free_head = h;
    }
}

// Consumes the pool object headed by h: it goes back onto its pool's free list.
void pool_put(BlockHeader *h) {
    auto *pool = static_cast<PrgT_Pool *>(h->owner);
    h->kind = BlockKind::PoolFree;
    h->owner = pool->free_head;
    pool->free_head = h;
    pool->in_use--;
    g_mem->pool_objects--;
}

// Makes cat the holder of its name in this run, unless the name already
// holds another block size in it; returns whether cat may serve.
bool category_take_name(Category *cat) {
    CategoryName &entry = category_registry().find(cat->name)->second;
    const Category *holder = entry.current;
    if (holder != cat && holder->run == g_mem->run && holder->block_size != cat->block_size) return false;
    if (holder->run != g_mem->run) entry.current = cat;
    cat->run = g_mem->run;
    return true;
}

void category_block_release(BlockHeader *h) {
    auto *cat = static_cast<Category *>(h->owner);
    if (cat->release && cat->release != Vos_Vnop) cat->release(user_of(h));
    tagged_release(h);
}

}  // namespace

int mem_heap_blocks_in_use() { return g_mem->heap_blocks; }

int pools_in_use_total() { return g_mem->pool_objects; }

namespace {
// A new run: every category name is free for a new definition.
void heap_begin_run(const RunSetup &) { g_mem->run++; }
int64_t heap_counted() { return g_mem->heap_blocks; }
int64_t pools_counted() { return g_mem->pool_objects; }
}  // namespace

// Blocks and pools live for the process: the rooms only count.
const Room heap_room = {"memory", heap_begin_run, nullptr, heap_counted, "leaked heap blocks"};
const Room pools_room = {"pools", nullptr, nullptr, pools_counted, "leaked pool objects"};

void pools_report(std::vector<std::pair<std::string, int>> &out) {
    out.clear();
    for (const auto &[name, pool] : pool_registry()) out.emplace_back(name, pool->in_use);
}

// Returns a new list record; the caller owns it (prim_prg_list_destroy).
PrgT_List *list_record_alloc() {
    auto *list = static_cast<PrgT_List *>(tagged_alloc(sizeof(PrgT_List), BlockKind::ListRecord, nullptr, true));
    if (!list) fatal({"prim_prg_list_create: out of memory"});
    prim_prg_list_init(list);
    return list;
}

}  // namespace simk

using simk::BlockHeader;
using simk::BlockKind;

extern "C" {

// Returns a new zero-filled block (the caller owns it), or NULL.
void *prim_prg_mem_alloc(size_t bytes) { return simk::tagged_alloc(bytes, BlockKind::Heap, nullptr, true); }

// Consumes block, whatever kind of kernel block it is; NULL is ignored.
void prim_prg_mem_free(void *block) {
    if (!block) return;
    BlockHeader *h = simk::header_of(block);
    switch (h->kind) {
    case BlockKind::Heap:
        simk::tagged_release(h);
        return;
    case BlockKind::PoolLive:
        simk::pool_put(h);
        return;
    case BlockKind::Category:
        simk::category_block_release(h);
        return;
    case BlockKind::ListRecord:
        simk::list_storage_release(static_cast<PrgT_List *>(block));
        simk::tagged_release(h);
        return;
    case BlockKind::PoolFree:
        simk::fatal({"prim_prg_mem_free: a pool object was freed twice"});
    default:
        simk::fatal({"prim_prg_mem_free: the block was not allocated by the kernel, or was freed twice"});
    }
}

// Borrows src; returns a new copy of its first `bytes` bytes, or NULL.
void *prim_prg_mem_copy_create(const void *src, size_t bytes) {
    if (!src) return nullptr;
    void *dst = simk::tagged_alloc(bytes, BlockKind::Heap, nullptr, false);
    if (dst && bytes) std::memcpy(dst, src, bytes);
    return dst;
}

// Borrows both; the areas may overlap.
void prim_prg_mem_copy(const void *src, void *dst, size_t bytes) {
    if (!src || !dst || bytes == 0) return;
    std::memmove(dst, src, bytes);
}

// A per_block of 0 or less takes the default slab size. The pool belongs to
// the kernel for the whole process.
Pmohandle prim_prg_pmo_define(const char *name, size_t obj_size, int per_block) {
    if (!name) simk::fatal({"prim_prg_pmo_define: a pool needs a name"});
    auto &reg = simk::pool_registry();
    if (auto it = reg.find(std::string_view(name)); it != reg.end()) {
        PrgT_Pool *pool = it->second;
        if (pool->obj_size != obj_size)
            simk::fatal({"prim_prg_pmo_define: pool \"" + pool->name + "\" is already defined with objects of " +
                             std::to_string(pool->obj_size) + " bytes",
                         "and is defined again with objects of " + std::to_string(obj_size) + " bytes"});
        return pool;
    }
    if (obj_size > SIZE_MAX / 2)
        simk::fatal({"prim_prg_pmo_define: pool \"" + std::string(name) + "\" objects too large"});
    auto *pool = new PrgT_Pool();
    pool->name = name;
    pool->obj_size = obj_size;
    pool->slot_size = simk::kHeader + simk::round16(obj_size);
    pool->per_block = per_block > 0 ? per_block : simk::kDefaultPerBlock;
    reg.emplace(pool->name, pool);
    return pool;
}

// Returns a new zero-filled object of the pool (free it with
// prim_prg_mem_free), or NULL for a NULL pool.
void *prim_prg_pmo_alloc(Pmohandle pool) {
    if (!pool) return nullptr;
    if (!pool->free_head) simk::pool_grow(pool);
    auto *h = static_cast<BlockHeader *>(pool->free_head);
    pool->free_head = h->owner;
    h->owner = pool;
    h->kind = BlockKind::PoolLive;
    pool->in_use++;
    simk::g_mem->pool_objects++;
    void *obj = simk::user_of(h);
    std::memset(obj, 0, pool->obj_size);
    return obj;
}

int prim_prg_pmo_in_use(Pmohandle pool) {
    if (!pool) return 0;
    simk::pool_check_live(pool, "prim_prg_pmo_in_use");
    return pool->in_use;
}

// With no object in use: frees the slabs, forgets the name and keeps the
// record, marked released (PRGC_PMO_RELEASED). Otherwise, and for NULL,
// nothing changes (PRGC_PMO_KEPT).
int prim_prg_pmo_release(Pmohandle pool) {
    if (!pool) return PRGC_PMO_KEPT;
    simk::pool_check_live(pool, "prim_prg_pmo_release");
    if (pool->in_use > 0) return PRGC_PMO_KEPT;
    for (void *slab : pool->slabs) std::free(slab);
    pool->slabs.clear();
    pool->slabs.shrink_to_fit();
    pool->free_head = nullptr;
    pool->released = true;
    simk::pool_registry().erase(pool->name);
    simk::g_mem->released_pools.push_back(pool);
    return PRGC_PMO_RELEASED;
}

Pmohandle prim_prg_pmo_lookup(const char *name) {
    if (!name) return nullptr;
    auto &reg = simk::pool_registry();
    auto it = reg.find(std::string_view(name));
    return it == reg.end() ? nullptr : it->second;
}

// Within a run, a known name with the same block size answers the same
// category and a known name with another size fails. A name first defined
// in this run answers the record of an earlier definition with the same
// size and release hook, or a new one. The record lives for the process.
int Vos_Catmem_Register(const char *name, size_t block_size, void (*release)(void *), void **cat_handle) {
    if (!name || !cat_handle) return -1;
    auto &reg = simk::category_registry();
    auto it = reg.find(std::string_view(name));
    if (it == reg.end()) it = reg.emplace(name, simk::CategoryName{}).first;
    simk::CategoryName &entry = it->second;
    simk::Category *cat = entry.current;
    if (cat && cat->run == simk::g_mem->run) {
        if (cat->block_size != block_size) return -1;
        *cat_handle = cat;
        return 0;
    }
    cat = nullptr;
    for (auto &rec : entry.records)
        if (rec->block_size == block_size && rec->release == release) cat = rec.get();
    if (!cat) cat = entry.records.emplace_back(new simk::Category{name, block_size, release}).get();
    cat->run = simk::g_mem->run;
    entry.current = cat;
    *cat_handle = cat;
    return 0;
}

// Returns a new zero-filled block of count category blocks (the caller owns
// it), or NULL for a NULL handle, a zero count, an overflowing size or the
// handle of an earlier run whose name holds another size in this run.
void *Vos_Catmem_Alloc(void *cat_handle, size_t count) {
    if (!cat_handle || count == 0) return nullptr;
    auto *cat = static_cast<simk::Category *>(cat_handle);
    if (cat->run != simk::g_mem->run && !simk::category_take_name(cat)) return nullptr;
    if (cat->block_size && count > SIZE_MAX / cat->block_size) return nullptr;
    return simk::tagged_alloc(cat->block_size * count, BlockKind::Category, cat, true);
}

// Consumes block. The category's release hook (unless NULL or Vos_Vnop)
// sees the block just before its memory goes back.
void Vos_Catmem_Dealloc(void *block) { prim_prg_mem_free(block); }

void Vos_Vnop(void *) {}
void Vos_Stack_Push(const char *) {}
void Vos_Stack_Pop(void) {}

}  // extern "C"
