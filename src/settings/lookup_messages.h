// The settings lookup's messages on standard output: gathered during a
// lookup and written once its parse is over, with the parser's memory given
// back.
//
// A message that stands for a lasting state (a malformed settings file, a
// caller's over-long key) would otherwise be repeated on every lookup,
// twice for every record: a message already written in the last
// REPEAT_WINDOW_SECONDS by an earlier call is not written again. The
// messages of one call are all written, as that many lookups print them.
#pragma once

#include <stddef.h>

namespace korvane {

inline constexpr long REPEAT_WINDOW_SECONDS = 60;
// The most of an over-long key shown in its message.
inline constexpr int SHOWN_KEY_MAX = 1000;

class lookup_messages {
  public:
    static constexpr size_t MAX = 4;

    // The key (which must outlive this object) is 256 bytes or longer.
    void key_too_long(const char* key);
    // The parser's error text (a static text) and line.
    void xml_error(const char* error, unsigned long line);

    // Writes what was gathered; call it once the parse is over.
    void write_out();

  private:
    struct entry {
        const char* text;  // the key, or the error text
        unsigned long line;
        bool is_key;
    };
    entry entries_[MAX];
    size_t count_ = 0;
};

// Forgets which messages were written (the test variant, between tests).
void forget_written_messages();

}  // namespace korvane
