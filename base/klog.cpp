// base/klog.cpp: the process-wide log (klog_*): each message goes to stdout and is appended
// to the log file, which every global init starts afresh. The file usually lies in the
// shared /tmp, so it is never reached through a symbolic link or a file of another user.
#include "base/klog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/kfs.h"
#include "base/kmem.h"
#include "base/kthread.h"

static char*   log_path = nullptr;  // real path, a system string; NULL = stdout only
static kmutex  log_lock;            // serialises the appends
static uint8_t log_initialized = 0;

// Opens the log for one append; refuses a link (O_NOFOLLOW) and a file someone else owns.
static int open_for_append(const char* path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

int klog_global_init(const char* virtual_path) {
    if (log_initialized) klog_global_deinit();
    char* real = kfs_make_filename(virtual_path, 1);
    if (real) {
        log_path = strdup(real);
        kmem_free(real);
    }
    if (log_path) {
        remove(log_path);  // a planted link is removed itself, not its target
        // Created afresh and exclusively: a link planted after the remove makes this fail
        // rather than be followed, and the appends refuse it too.
        int fd = open(log_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    kmutex_init(&log_lock, 0);
    log_initialized = 1;
    return 0;
}

int klog_global_deinit() {
    if (!log_initialized) return 0;
    kmutex_lock(&log_lock);  // lets an append in progress finish before the path goes
    char* path = log_path;
    log_path = nullptr;
    kmutex_unlock(&log_lock);
    kmutex_destroy(&log_lock);
    free(path);
    log_initialized = 0;
    return 0;
}

const char* klog_get_path() {
    return log_path;
}

void klog_printf(const char* format, ...) {
    va_list args, file_args;
    va_start(args, format);
    va_copy(file_args, args);
    vfprintf(stdout, format, args);
    va_end(args);
    if (log_path) {
        kthread_nocancel no_cancel;  // a cancelled thread must not leave the lock taken
        if (kmutex_lock(&log_lock) == 0) {
            int fd = log_path ? open_for_append(log_path) : -1;
            FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
            if (f) {
                vfprintf(f, format, file_args);
                fclose(f);
            } else if (fd >= 0) {
                close(fd);
            }
            kmutex_unlock(&log_lock);
        }
    }
    va_end(file_args);
}

char* klog_get_latest(uint64_t n) {
    const char* path = log_path;
    struct stat st;
    if (!path || lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    uint64_t size = (uint64_t)st.st_size;
    uint64_t len = n < size ? n : size;
    char* block = (char*)kmem_new(len + 1, "klog_get_latest");
    if (!block) return nullptr;
    block[0] = 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return block;
    uint64_t got = 0;
    while (got < len) {
        ssize_t r = pread(fd, block + got, len - got, (off_t)(size - len + got));
        if (r <= 0) break;
        got += (uint64_t)r;
    }
    close(fd);
    block[got] = 0;  // a file that shrank meanwhile gives fewer bytes, never stale ones
    return block;
}
