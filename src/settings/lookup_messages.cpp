/*
 * Gathers up to four messages in the object, then formats, hashes and prints them in write_out. A
 * process-wide table of eight hashes with their times, shared by all threads without a lock,
 * suppresses texts printed recently.
 */
#include "settings/lookup_messages.h"

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "messages.h"
#include "platform/console.h"
#include "settings/settings_lookup.h"

namespace korvane {
namespace {

// Recently written messages: a hash of the text and when. Plain atomics:
// two threads may both write a message the other just wrote, which is all
// a race can cost.
constexpr size_t RECENT_SLOTS = 8;
std::atomic<uint64_t> g_recent_hash[RECENT_SLOTS];
std::atomic<int64_t> g_recent_time[RECENT_SLOTS];
std::atomic<unsigned> g_next_slot{0};

uint64_t text_hash(const char* text, size_t length) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    }
    return h | 1;  // 0 marks a free slot
}

// Monotonic, so setting the wall clock neither stretches nor shortens the repeat window.
int64_t seconds_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec);
}

// A text remembered at second 100 is held back through second 159 and may be written again at 160.
bool written_lately(uint64_t hash, int64_t now) {
    for (size_t i = 0; i < RECENT_SLOTS; ++i) {
        if (g_recent_hash[i].load(std::memory_order_relaxed) == hash &&
            now - g_recent_time[i].load(std::memory_order_relaxed) < REPEAT_WINDOW_SECONDS) {
            return true;
        }
    }
    return false;
}

// A known text only gets a new time, so a repeat pushes out no other message. A new one takes the
// next slot in turn: the ninth distinct text replaces the first.
void remember(uint64_t hash, int64_t now) {
    for (size_t i = 0; i < RECENT_SLOTS; ++i) {
        if (g_recent_hash[i].load(std::memory_order_relaxed) == hash) {
            g_recent_time[i].store(now, std::memory_order_relaxed);
            return;
        }
    }
    size_t slot = g_next_slot.fetch_add(1, std::memory_order_relaxed) % RECENT_SLOTS;
    g_recent_time[slot].store(now, std::memory_order_relaxed);
    g_recent_hash[slot].store(hash, std::memory_order_relaxed);
}

}  // namespace

// Only the pointer is kept, and once four entries are held further messages are dropped.
void lookup_messages::key_too_long(const char* key) {
    if (count_ < MAX) entries_[count_++] = entry{key, 0, true};
}

void lookup_messages::xml_error(const char* error, unsigned long line) {
    if (count_ < MAX) entries_[count_++] = entry{error, line, false};
}

void lookup_messages::write_out() {
    if (count_ == 0) return;
    const int64_t now = seconds_now();
    uint64_t hashes[MAX];
    bool skip[MAX];
    // Judged against what earlier calls wrote, before this call's own
    // messages are remembered.
    char text[SHOWN_KEY_MAX + 64];
    for (size_t i = 0; i < count_; ++i) {
        const entry& e = entries_[i];
        int n = e.is_key ? snprintf(text, sizeof text, MSG_KEY_TOO_LONG, SHOWN_KEY_MAX,
                                    e.text, static_cast<int>(SETTINGS_KEY_CAPACITY - 1))
                         : snprintf(text, sizeof text, MSG_XML_ERROR, e.text, e.line);
        // Clamps to what the buffer really holds, as snprintf reports the uncut length; a
        // formatting failure counts as empty text.
        size_t length = n < 0 ? 0 : static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1;
        hashes[i] = text_hash(text, length);
        skip[i] = written_lately(hashes[i], now);
        if (!skip[i]) write_console_message(text, length);
    }
    // A separate loop, so two keys failing on the same XML error both get their line.
    for (size_t i = 0; i < count_; ++i) {
        if (!skip[i]) remember(hashes[i], now);
    }
    // Emptied so that a second call writes nothing twice.
    count_ = 0;
}

// The next-slot counter keeps its value, since any starting slot serves an empty table.
void forget_written_messages() {
    for (size_t i = 0; i < RECENT_SLOTS; ++i) {
        g_recent_hash[i].store(0, std::memory_order_relaxed);
        g_recent_time[i].store(0, std::memory_order_relaxed);
    }
}

}  // namespace korvane
