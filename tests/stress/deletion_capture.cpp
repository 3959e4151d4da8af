#include "deletion_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace korvane_stress {
namespace {

int g_socket = -1;
int g_holding_fd = -1;
std::atomic<unsigned> g_taken{0};

int real_unlinkat(int dir_fd, const char* name, int flags) {
    return static_cast<int>(syscall(SYS_unlinkat, dir_fd, name, flags));
}

void send_fd(int fd, const std::string& path) {
    struct iovec iov = {const_cast<char*>(path.data()), path.size()};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    while ((n = sendmsg(g_socket, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // Said on standard error, which the stress program counts.
    if (n < 0) dprintf(2, "deletion capture failed: %s\n", strerror(errno));
}

std::string path_of(int dir_fd, const char* name) {
    if (dir_fd == AT_FDCWD || name[0] == '/') return name;
    char link[64], dir[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    ssize_t n = readlink(link, dir, sizeof dir - 1);
    return n > 0 ? std::string(dir, static_cast<size_t>(n)) + "/" + name : name;
}

// Deletes `name` as unlinkat would, keeping the file: whatever stands
// under the name at that instant is moved out of the store in one step, so
// the file taken is exactly the file deleted; only then is it looked at.
int take(int dir_fd, const char* name) {
    std::string path = path_of(dir_fd, name);
    char held[64];
    snprintf(held, sizeof held, "%d-%u", getpid(), g_taken.fetch_add(1));
    if (renameat(dir_fd, name, g_holding_fd, held) != 0) {
        if (errno != EXDEV) return -1;  // ENOENT and the like, as unlink says
        dprintf(2, "deletion capture failed: %s on another file system\n", path.c_str());
        return real_unlinkat(dir_fd, name, 0);
    }
    struct stat st;
    if (fstatat(g_holding_fd, held, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        // unlink leaves a directory alone.
        renameat(g_holding_fd, held, dir_fd, name);
        errno = EISDIR;
        return -1;
    }
    int saved = errno;
    if (S_ISREG(st.st_mode)) {
        int fd = openat(g_holding_fd, held, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            send_fd(fd, path);
            close(fd);
        } else {
            dprintf(2, "deletion capture failed: %s\n", strerror(errno));
        }
    }
    real_unlinkat(g_holding_fd, held, 0);
    errno = saved;
    return 0;
}

}  // namespace

void capture_deletions_to(int socket_fd, int holding_dir_fd) {
    g_socket = socket_fd;
    g_holding_fd = holding_dir_fd;
}

int receive_captured(int socket_fd, std::string* path) {
    char text[PATH_MAX];
    struct iovec iov = {text, sizeof text};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(socket_fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return -1;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS || (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC))) {
        dprintf(2, "deletion capture failed: descriptor not received\n");
        return -2;
    }
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    path->assign(text, static_cast<size_t>(n));
    return fd;
}

}  // namespace korvane_stress

// The program's own definitions take the place of the C library's for the
// library code linked into it.
extern "C" int unlinkat(int dir_fd, const char* name, int flags) noexcept {
    if (korvane_stress::g_socket < 0 || (flags & AT_REMOVEDIR)) {
        return korvane_stress::real_unlinkat(dir_fd, name, flags);
    }
    return korvane_stress::take(dir_fd, name);
}

extern "C" int unlink(const char* path) noexcept { return unlinkat(AT_FDCWD, path, 0); }
