/* A writev that stalls half-way, as one on slow or throttled flash does:
 * loaded with LD_PRELOAD into a writer, its first writev of at least two
 * bytes, when KORVANE_WRITEV_PAUSE names a FIFO, writes half of its bytes,
 * makes KORVANE_WRITEV_PAUSE".half" to say so, then waits until the FIFO
 * is opened for writing, and returns the half (a short write: the caller
 * writes the rest). Every other call is the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*writev_call)(int, const struct iovec*, int);

static int paused;

ssize_t writev(int fd, const struct iovec* iov, int count) {
    writev_call real = (writev_call)dlsym(RTLD_NEXT, "writev");
    const char* fifo = getenv("KORVANE_WRITEV_PAUSE");
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    if (paused || !fifo || !*fifo || total < 2 || count > 16) return real(fd, iov, count);
    paused = 1;
    struct iovec half[16];
    size_t left = total / 2;
    int parts = 0;
    for (int i = 0; i < count && left > 0; ++i) {
        half[parts] = iov[i];
        if (half[parts].iov_len > left) half[parts].iov_len = left;
        left -= half[parts].iov_len;
        ++parts;
    }
    ssize_t written = real(fd, half, parts);
    char said[PATH_MAX];
    if (snprintf(said, sizeof said, "%s.half", fifo) >= (int)sizeof said) return written;
    int mark = open(said, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (mark >= 0) close(mark);
    int wait = open(fifo, O_RDONLY | O_CLOEXEC);  /* until the test opens it */
    if (wait >= 0) close(wait);
    return written;
}
