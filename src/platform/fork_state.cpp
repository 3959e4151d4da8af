#include "platform/fork_state.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace korvane {
namespace {

// A thread between the library's prepare handler and its parent or child
// handler. Found by its token: a thread reads and writes only its own
// entries' other fields. With every entry taken (that many forks at once)
// a fork goes unmarked, and only the refusal of write_cmd in its handlers
// is lost (see command_fork_scope for what keeps a command's fork from
// recursing).
struct forking_thread {
    std::atomic<uintptr_t> token{0};
    std::atomic<int> pid{0};  // the process that forks
};
constexpr int FORKING_SLOTS = 64;
forking_thread g_forking[FORKING_SLOTS];
std::atomic<int> g_forking_count{0};  // entries taken; 0 nearly always

constexpr int MAX_RESETS = 8;
std::atomic<fork_child_reset> g_resets[MAX_RESETS];
std::atomic<int> g_reset_count{0};
// The process whose resets have run (a child's, once they ran in it).
std::atomic<int> g_reset_done_in{0};

// Set by write_cmd around its own fork; the command's child keeps it.
thread_local bool t_command_fork = false;

forking_thread* own_entry(uintptr_t self) {
    if (g_forking_count.load(std::memory_order_acquire) == 0) return nullptr;
    for (forking_thread& f : g_forking) {
        if (f.token.load(std::memory_order_relaxed) == self) return &f;
    }
    return nullptr;
}

void let_go(forking_thread& f) {
    f.token.store(0, std::memory_order_release);
    g_forking_count.fetch_sub(1, std::memory_order_release);
}

// Runs the resets in this child (once), and forgets the forks of the
// threads it does not have.
void reset_child(uintptr_t self, int pid) {
    if (g_reset_done_in.load(std::memory_order_relaxed) == pid) return;
    int count = g_reset_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        fork_child_reset reset = g_resets[i].load(std::memory_order_relaxed);
        if (reset) reset(self);
    }
    for (forking_thread& f : g_forking) {
        uintptr_t owner = f.token.load(std::memory_order_relaxed);
        if (owner != 0 && owner != self) let_go(f);
    }
    g_reset_done_in.store(pid, std::memory_order_relaxed);
}

void mark_forking() {
    const uintptr_t self = this_thread_token();
    for (forking_thread& f : g_forking) {
        uintptr_t free_entry = 0;
        if (f.token.compare_exchange_strong(free_entry, self, std::memory_order_acq_rel)) {
            f.pid.store(static_cast<int>(getpid()), std::memory_order_relaxed);
            g_forking_count.fetch_add(1, std::memory_order_release);
            return;
        }
    }
}

void unmark_in_parent() {
    forking_thread* f = own_entry(this_thread_token());
    if (f) let_go(*f);
}

void reset_in_child() {
    const uintptr_t self = this_thread_token();
    reset_child(self, static_cast<int>(getpid()));
    forking_thread* f = own_entry(self);
    if (f) let_go(*f);
}

__attribute__((constructor)) void install_fork_handlers() {
    pthread_atfork(mark_forking, unmark_in_parent, reset_in_child);
}

}  // namespace

uintptr_t this_thread_token() {
    // pthread_t is an integer on glibc and a pointer on bionic.
    return (uintptr_t)pthread_self();  // NOLINT(google-readability-casting)
}

void on_fork_child(fork_child_reset reset) {
    int i = g_reset_count.load(std::memory_order_relaxed);
    if (i >= MAX_RESETS) return;
    g_resets[i].store(reset, std::memory_order_relaxed);
    g_reset_count.store(i + 1, std::memory_order_release);
}

void catch_up_after_fork() {
    if (g_forking_count.load(std::memory_order_relaxed) == 0) return;
    const uintptr_t self = this_thread_token();
    forking_thread* f = own_entry(self);
    if (!f) return;
    int pid = static_cast<int>(getpid());
    if (f->pid.load(std::memory_order_relaxed) != pid) reset_child(self, pid);
}

bool fork_in_progress_here() {
    return t_command_fork || own_entry(this_thread_token()) != nullptr;
}

command_fork_scope::command_fork_scope() { t_command_fork = true; }
command_fork_scope::~command_fork_scope() { t_command_fork = false; }

}  // namespace korvane
