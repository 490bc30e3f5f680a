// tests/plain_file_system.h: a file system without RENAME_NOREPLACE and without hard links,
// as some network, virtual-machine and FUSE mounts are. While a plain_file_system lives, a
// renameat2 with a flag fails with EINVAL and a linkat with EPERM (the library's calls and
// the test's own); a plain rename works. Include it from the test's source file (one per
// test program); the build links such a test with the two calls wrapped (--wrap, in
// tests/CMakeLists.txt).
#pragma once
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

struct plain_file_system {
    static inline std::atomic<bool> on{false};

    plain_file_system() { on = true; }
    ~plain_file_system() { on = false; }
    plain_file_system(const plain_file_system&) = delete;
    plain_file_system& operator=(const plain_file_system&) = delete;
};

extern "C" int __real_renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
                                unsigned int flags);
extern "C" int __real_linkat(int old_dir, const char* old_name, int new_dir, const char* new_name, int flags);

extern "C" int __wrap_renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
                                unsigned int flags) {
    if (plain_file_system::on && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return __real_renameat2(old_dir, old_name, new_dir, new_name, flags);
}

extern "C" int __wrap_linkat(int old_dir, const char* old_name, int new_dir, const char* new_name, int flags) {
    if (plain_file_system::on) {
        errno = EPERM;
        return -1;
    }
    return __real_linkat(old_dir, old_name, new_dir, new_name, flags);
}
