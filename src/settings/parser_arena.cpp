#include "settings/parser_arena.h"

#include <string.h>
#include <sys/mman.h>

#include <atomic>

#include "platform/fork_state.h"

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

// Each mapped by the first lookup that takes it, and used only by the
// lookup that holds it (the owner's token, 0 when free).
constexpr int REGIONS = 4;
struct region {
    std::atomic<uintptr_t> owner{0};
    std::atomic<unsigned char*> base{nullptr};
};
region g_regions[REGIONS];

// The arena of the parser running on this thread (expat's allocation
// functions have no argument to carry it).
thread_local parser_arena* t_current = nullptr;

int take_region() {
    const uintptr_t self = this_thread_token();
    for (int i = 0; i < REGIONS; ++i) {
        uintptr_t free_region = 0;
        if (g_regions[i].owner.compare_exchange_strong(free_region, self,
                                                        std::memory_order_acquire)) {
            return i;
        }
    }
    return -1;
}

// In a child: a region held by a thread the child does not have is free;
// one the forking thread held stays its own, as its lookup goes on.
void let_go_of_vanished_holders(uintptr_t forking_thread) {
    for (region& r : g_regions) {
        if (r.owner.load(std::memory_order_relaxed) != forking_thread) {
            r.owner.store(0, std::memory_order_relaxed);
        }
    }
}

__attribute__((constructor)) void reset_regions_in_children() {
    on_fork_child(let_go_of_vanished_holders);
}

unsigned char* map_region() {
    void* p = mmap(nullptr, MAX_PARSER_MEMORY, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

size_t rounded(size_t n) { return (n + ALIGN - 1) & ~(ALIGN - 1); }

}  // namespace

struct arena_access {
    static void* allocate(size_t n) {
        parser_arena* a = t_current;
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
        parser_arena* a = t_current;
        if (!p || !a) return;
        block_head* head = head_of(p);
        if (!is_last(a, head)) return;
        a->used_ = a->last_;
        a->last_ = head->previous;
    }

    static void* reallocate(void* p, size_t n) {
        parser_arena* a = t_current;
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

parser_arena::parser_arena() {
    region_ = take_region();
    if (region_ >= 0) {
        region& r = g_regions[region_];
        base_ = r.base.load(std::memory_order_relaxed);
        if (!base_) {
            base_ = map_region();
            r.base.store(base_, std::memory_order_relaxed);
        }
    } else {
        base_ = map_region();
    }
    outer_ = t_current;
    t_current = this;
}

parser_arena::~parser_arena() {
    t_current = outer_;
    if (region_ < 0) {
        if (base_) munmap(base_, MAX_PARSER_MEMORY);
        return;
    }
    if (base_ && high_water_ > KEPT_BYTES) {
        madvise(base_ + KEPT_BYTES, MAX_PARSER_MEMORY - KEPT_BYTES, MADV_DONTNEED);
    }
    g_regions[region_].owner.store(0, std::memory_order_release);
}

const XML_Memory_Handling_Suite* parser_arena::memory_suite() {
    static const XML_Memory_Handling_Suite suite = {arena_access::allocate,
                                                    arena_access::reallocate,
                                                    arena_access::release};
    return &suite;
}

}  // namespace korvane
