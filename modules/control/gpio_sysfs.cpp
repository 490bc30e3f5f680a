// modules/control/gpio_sysfs.cpp: the GPIO files, opened, used once and closed on every call.
// Declarations: gpio_sysfs.h.
#include "modules/control/gpio_sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

constexpr const char* DEFAULT_ROOT = "/sys/class/gpio";

static char root[512] = "/sys/class/gpio";

void gpio_sysfs_set_root(const char* path) {
    snprintf(root, sizeof(root), "%s", path ? path : DEFAULT_ROOT);
}

const char* gpio_sysfs_get_root() { return root; }

bool gpio_sysfs_present() {
    struct stat st;
    return stat(root, &st) == 0 && S_ISDIR(st.st_mode);
}

// root/name into path; false when it does not fit.
static bool full_path(const char* name, char* path, size_t size) {
    int n = snprintf(path, size, "%s/%s", root, name);
    return n > 0 && (size_t)n < size;
}

int gpio_sysfs_write(const char* name, const char* text) {
    char path[600];
    if (!full_path(name, path, sizeof(path))) return -1;
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);  // the kernel's files exist or nothing
    if (fd < 0) return -1;
    size_t len = strlen(text);
    bool whole = write(fd, text, len) == (ssize_t)len;
    return close(fd) == 0 && whole ? 0 : -1;
}

int gpio_sysfs_read_first(const char* name) {
    char path[600];
    if (!full_path(name, path, sizeof(path))) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned char c;
    ssize_t got = read(fd, &c, 1);
    close(fd);
    return got == 1 ? c : -1;
}
