// Memory for the settings parser that never comes from the C library's
// allocator. A client may fork from a signal handler that interrupted a
// thread inside a lookup; were that thread inside malloc, the fork would
// wait for good for the allocator's lock, which the C library takes at
// every fork. Each lookup's parser instead takes its memory from an arena:
//
//   [head|block][head|block]...[free .................]
//    ^ used from the start, given back only from the end; all of it at
//      the end of the lookup
//
// The arena also bounds the memory of one lookup (MAX_PARSER_MEMORY): a
// document that needs more is taken as malformed.
#pragma once

#include <expat.h>
#include <stddef.h>

namespace korvane {

inline constexpr size_t MAX_PARSER_MEMORY = 1024 * 1024;

// The arena of one lookup, current for its thread's parser while it
// lives. A lookup takes one of the library's few regions that is free,
// mapped once and kept; it never waits for one: when all are in use (as
// many lookups at once, a lookup nested in its thread's own from a signal
// handler, or a region left by a thread that jumped out of its lookup), it
// maps one of its own. A child lets go of the regions its vanished threads
// held.
class parser_arena {
  public:
    parser_arena();
    ~parser_arena();
    parser_arena(const parser_arena&) = delete;
    parser_arena& operator=(const parser_arena&) = delete;

    bool valid() const { return base_ != nullptr; }
    // The allocation functions for XML_ParserCreate_MM.
    static const XML_Memory_Handling_Suite* memory_suite();

  private:
    friend struct arena_access;
    unsigned char* base_ = nullptr;
    size_t used_ = 0;
    size_t last_ = SIZE_MAX_OFFSET;  // offset of the last block's head
    size_t high_water_ = 0;
    int region_ = -1;  // the library's region taken, or -1 for an own mapping
    parser_arena* outer_ = nullptr;  // the arena this one interrupted
    static constexpr size_t SIZE_MAX_OFFSET = static_cast<size_t>(-1);
};

}  // namespace korvane
