/*
 * Compresses a stream to gzip through zlib loaded at run time, handing output to the caller's sink
 * as it appears. Call write any number of times, then finish once, which emits the remaining data
 * and the gzip trailer.
 */
#include "parts/zlib_calls.h"

#include "parts/library_loader.h"

#ifndef PLOG_ZLIB_SONAME
#define PLOG_ZLIB_SONAME "libz.so.1"
#endif

namespace plog {
namespace {

constexpr int GZIP_WINDOW = 15 + 16;  // the largest window, with a gzip wrapper
constexpr size_t CHUNK = 256 * 1024;

}  // namespace

const zlib_calls* load_zlib(const char* part) {
    return PLOG_LOAD_CALLS(zlib_calls, PLOG_ZLIB_CALLS, PLOG_ZLIB_SONAME, part);
}

gzip_stream::gzip_stream(const zlib_calls& calls, sink out, void* context)
    : calls_(calls), out_(out), context_(context) {
    // Level 6: zlib's default, most of level 9's gain at a third of its time.
    ready_ = calls_.deflateInit2_(&stream_, 6, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                  static_cast<int>(sizeof(z_stream))) == Z_OK;
}

gzip_stream::~gzip_stream() {
    if (ready_) calls_.deflateEnd(&stream_);
}

bool gzip_stream::pump(int flush) {
    unsigned char buffer[CHUNK];
    // A full buffer may mean more output is waiting, so deflate runs again. If nothing was left,
    // it returns Z_BUF_ERROR, which is harmless here: no bytes are produced and the loop ends.
    do {
        stream_.next_out = buffer;
        stream_.avail_out = sizeof buffer;
        int result = calls_.deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) return false;
        size_t produced = sizeof buffer - stream_.avail_out;
        if (produced && !out_(context_, buffer, produced)) return false;
    } while (stream_.avail_out == 0);
    return true;
}

bool gzip_stream::write(const void* data, size_t size) {
    if (!ready_) return false;
    const unsigned char* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // avail_in is 32 bits wide.
        size_t piece = size < (1u << 30) ? size : (1u << 30);
        stream_.next_in = const_cast<unsigned char*>(at);
        stream_.avail_in = static_cast<uInt>(piece);
        if (!pump(Z_NO_FLUSH)) return false;
        at += piece;
        size -= piece;
    }
    return true;
}

bool gzip_stream::finish() { return ready_ && pump(Z_FINISH); }

}  // namespace plog
