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

// The arena of one lookup, current for the parser while it lives. A
// lookup that holds the lookup lock uses the library's own region, mapped
// once and kept; a lookup that runs without it (from a fork or signal
// handler, inside another lookup of its thread) maps one of its own.
class parser_arena {
  public:
    explicit parser_arena(bool holds_lookup_lock);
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
    bool own_mapping_ = false;
    parser_arena* outer_ = nullptr;  // the arena this one interrupted
    static constexpr size_t SIZE_MAX_OFFSET = static_cast<size_t>(-1);
};

}  // namespace korvane
