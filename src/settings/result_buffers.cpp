#include "settings/result_buffers.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/mapped_memory.h"

namespace korvane {
namespace {

// Every buffer ever made, linked from the newest: a buffer joins the list
// once and never leaves it, so walking it needs no lock and meets no
// buffer freed under it.
struct result_buffer {
    char text[RESULT_CAPACITY];
    std::atomic<bool> taken{true};
    result_buffer* next = nullptr;
};

std::atomic<result_buffer*> g_all{nullptr};

pthread_key_t g_key;
bool g_key_made = false;

void give_back(void* buffer) {
    static_cast<result_buffer*>(buffer)->taken.store(false, std::memory_order_release);
}

__attribute__((constructor)) void make_key() { g_key_made = pthread_key_create(&g_key, give_back) == 0; }

result_buffer* take_free_one() {
    for (result_buffer* b = g_all.load(std::memory_order_acquire); b; b = b->next) {
        bool was_taken = false;
        if (!b->taken.load(std::memory_order_relaxed) &&
            b->taken.compare_exchange_strong(was_taken, true, std::memory_order_acquire)) {
            return b;
        }
    }
    return nullptr;
}

// Buffers are mapped a page at a time (see mapped_memory.h): the first
// is the caller's, the others join the list free.
result_buffer* make_one() {
    const size_t page = static_cast<size_t>(getpagesize());
    const size_t count = page / sizeof(result_buffer) > 0 ? page / sizeof(result_buffer) : 1;
    void* memory = map_zeroed(count * sizeof(result_buffer));
    if (!memory) return nullptr;
    auto* block = static_cast<result_buffer*>(memory);
    for (size_t i = 0; i < count; ++i) {
        new (&block[i]) result_buffer;
        block[i].taken.store(i == 0, std::memory_order_relaxed);
        block[i].next = i + 1 < count ? &block[i + 1] : nullptr;
    }
    result_buffer* last = &block[count - 1];
    result_buffer* head = g_all.load(std::memory_order_relaxed);
    do {
        last->next = head;
    } while (!g_all.compare_exchange_weak(head, block, std::memory_order_release,
                                          std::memory_order_relaxed));
    return block;
}

}  // namespace

char* this_threads_result() {
    // Without a key (the process used up its keys), a thread keeps the
    // buffer it took: it is never given back.
    static thread_local result_buffer* t_unkeyed = nullptr;
    result_buffer* b = g_key_made ? static_cast<result_buffer*>(pthread_getspecific(g_key))
                                  : t_unkeyed;
    if (b) return b->text;
    b = take_free_one();
    if (!b) b = make_one();
    if (!b) return nullptr;
    if (!g_key_made) {
        t_unkeyed = b;
    } else if (pthread_setspecific(g_key, b) != 0) {
        give_back(b);
        return nullptr;
    }
    return b->text;
}

}  // namespace korvane
