// An owning handle for a file descriptor.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace korvane {

// A descriptor just opened, never 0, 1 or 2: a client that closed its
// standard input, output or error gets the library's next open there, and
// its own writes to standard output (or the library's messages) would land
// in a record file or a command's pipe. One that lands there is moved
// above them, close-on-exec as every descriptor of the library is; -1
// with errno EMFILE when no descriptor above them is free.
inline int above_standard_fds(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Owns one file descriptor, or carries why there is none: the library's
// result for an open. A handle made from a failed call (-1) keeps that
// call's errno as its error(), so the failure is reported from the handle,
// never from an errno that later calls may have changed. Every descriptor
// the library opens is handed to one as it is opened, so none is ever 0,
// 1 or 2 (above_standard_fds). Closing keeps errno.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(above_standard_fds(fd)), error_(fd_ < 0 ? errno : 0) {}
    unique_fd(unique_fd&& other) noexcept : error_(other.error_) { fd_ = other.release(); }
    unique_fd& operator=(unique_fd&& other) noexcept {
        int error = other.error_;
        reset(other.release());
        error_ = error;
        return *this;
    }
    // No descriptor, because of `error` (an errno value).
    static unique_fd failed(int error) {
        unique_fd none;
        none.error_ = error;
        return none;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Why the call that made this handle gave no descriptor; 0 when it did.
    int error() const { return error_; }

    // Gives up ownership: the caller closes the descriptor.
    [[nodiscard]] int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    void reset(int fd = -1) {
        fd = above_standard_fds(fd);
        if (fd_ >= 0) {
            int saved = errno;
            close(fd_);
            errno = saved;
        }
        fd_ = fd;
        error_ = 0;
    }

  private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace korvane
