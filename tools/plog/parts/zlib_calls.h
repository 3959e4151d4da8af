// zlib's calls plog makes (the report page's records, gzip-compressed),
// opened on first use.
#pragma once

#include <stddef.h>
#include <zlib.h>

#include <string>

namespace plog {

#define PLOG_ZLIB_CALLS(X) \
    X(deflateInit2_)       \
    X(deflate)             \
    X(deflateEnd)

struct zlib_calls {
#define PLOG_ZLIB_FIELD(name) decltype(&::name) name;
    PLOG_ZLIB_CALLS(PLOG_ZLIB_FIELD)
#undef PLOG_ZLIB_FIELD
};

// The table, or nullptr (said on standard error) when zlib cannot be
// loaded; `part` names what needs it.
const zlib_calls* load_zlib(const char* part);

// A gzip stream written piece by piece; what is compressed so far is
// handed to `sink` in chunks.
class gzip_stream {
  public:
    using sink = bool (*)(void* context, const unsigned char* data, size_t size);
    gzip_stream(const zlib_calls& calls, sink out, void* context);
    ~gzip_stream();
    gzip_stream(const gzip_stream&) = delete;
    gzip_stream& operator=(const gzip_stream&) = delete;
    bool valid() const { return ready_; }
    // False when compressing or the sink failed.
    bool write(const void* data, size_t size);
    bool finish();

  private:
    bool pump(int flush);
    const zlib_calls& calls_;
    sink out_;
    void* context_;
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace plog
