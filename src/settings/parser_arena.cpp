#include "settings/parser_arena.h"

#include <string.h>
#include <sys/mman.h>

#include <atomic>

namespace korvane {
namespace {

// Pages of the library's region beyond this are given back after a lookup
// that used them (a hostile document): the real file needs a few tens of
// KiB.
constexpr size_t KEPT_BYTES = 64 * 1024;
constexpr size_t ALIGN = 16;

struct alignas(ALIGN) block_head {
    size_t size;      // of the block after the head
    size_t previous;  // offset of the block before, or none
};
static_assert(sizeof(block_head) == ALIGN, "heads keep blocks aligned");

// Mapped by the first lookup that holds the lookup lock, and used only by
// the lookup that holds it.
std::atomic<unsigned char*> g_region{nullptr};

// The arena of the parser running now: only the thread that holds the
// lookup lock (or a lookup it interrupted itself) sets and reads it.
parser_arena* g_current = nullptr;

unsigned char* map_region() {
    void* p = mmap(nullptr, MAX_PARSER_MEMORY, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

size_t rounded(size_t n) { return (n + ALIGN - 1) & ~(ALIGN - 1); }

}  // namespace

struct arena_access {
    static void* allocate(size_t n) {
        parser_arena* a = g_current;
        if (!a || n > MAX_PARSER_MEMORY) return nullptr;
        size_t need = sizeof(block_head) + rounded(n);
        if (need > MAX_PARSER_MEMORY - a->used_) return nullptr;
        auto* head = reinterpret_cast<block_head*>(a->base_ + a->used_);
        head->size = rounded(n);
        head->previous = a->last_;
        a->last_ = a->used_;
        a->used_ += need;
        if (a->used_ > a->high_water_) a->high_water_ = a->used_;
        return head + 1;
    }

    static block_head* head_of(void* p) { return static_cast<block_head*>(p) - 1; }

    static bool is_last(parser_arena* a, block_head* head) {
        return a->last_ != parser_arena::SIZE_MAX_OFFSET &&
               reinterpret_cast<unsigned char*>(head) == a->base_ + a->last_;
    }

    // Only the last block is given back at once; the others with the arena.
    static void release(void* p) {
        parser_arena* a = g_current;
        if (!p || !a) return;
        block_head* head = head_of(p);
        if (!is_last(a, head)) return;
        a->used_ = a->last_;
        a->last_ = head->previous;
    }

    static void* reallocate(void* p, size_t n) {
        parser_arena* a = g_current;
        if (!p) return allocate(n);
        if (!a || n > MAX_PARSER_MEMORY) return nullptr;
        block_head* head = head_of(p);
        if (is_last(a, head)) {
            if (rounded(n) > MAX_PARSER_MEMORY - a->last_ - sizeof(block_head)) return nullptr;
            head->size = rounded(n);
            a->used_ = a->last_ + sizeof(block_head) + head->size;
            if (a->used_ > a->high_water_) a->high_water_ = a->used_;
            return p;
        }
        void* moved = allocate(n);
        if (moved) memcpy(moved, p, head->size < n ? head->size : n);
        return moved;
    }
};

parser_arena::parser_arena(bool holds_lookup_lock) {
    if (holds_lookup_lock) {
        base_ = g_region.load(std::memory_order_relaxed);
        if (!base_) {
            base_ = map_region();
            g_region.store(base_, std::memory_order_relaxed);
        }
    } else {
        base_ = map_region();
        own_mapping_ = true;
    }
    outer_ = g_current;
    g_current = this;
}

parser_arena::~parser_arena() {
    g_current = outer_;
    if (!base_) return;
    if (own_mapping_) {
        munmap(base_, MAX_PARSER_MEMORY);
    } else if (high_water_ > KEPT_BYTES) {
        madvise(base_ + KEPT_BYTES, MAX_PARSER_MEMORY - KEPT_BYTES, MADV_DONTNEED);
    }
}

const XML_Memory_Handling_Suite* parser_arena::memory_suite() {
    static const XML_Memory_Handling_Suite suite = {arena_access::allocate,
                                                    arena_access::reallocate,
                                                    arena_access::release};
    return &suite;
}

}  // namespace korvane
