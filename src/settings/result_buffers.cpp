#include "settings/result_buffers.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <new>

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

result_buffer* make_one() {
    void* memory = calloc(1, sizeof(result_buffer));
    if (!memory) return nullptr;
    auto* b = new (memory) result_buffer;
    result_buffer* head = g_all.load(std::memory_order_relaxed);
    do {
        b->next = head;
    } while (!g_all.compare_exchange_weak(head, b, std::memory_order_release,
                                          std::memory_order_relaxed));
    return b;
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
