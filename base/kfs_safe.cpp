// base/kfs_safe.cpp: files written under a temporary name beside their target and renamed
// over it once whole (projects, modules, curves, clipboards, copies, the profile, lists), so
// a failed write keeps the file that was there. Handles and paths: kfs.cpp.
#include "base/kfs_safe.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/text_convert.h"

constexpr int MAX_LINK_HOPS = 40;  // symbolic links followed to the written file

// dir of path (with its "/") + name, as a new kmem block.
static char* beside(const char* path, const char* name) {
    const char* slash = strrchr(path, '/');
    size_t dir = slash ? (size_t)(slash - path) + 1 : 0;
    size_t n = strlen(name);
    char* r = (char*)kmem_new(dir + n + 1, "kfs_safe_open");
    if (!r) return nullptr;
    memcpy(r, path, dir);
    memcpy(r + dir, name, n + 1);
    return r;
}

// The file a path names once its symbolic links are followed (also a dangling link's
// target, which the save then creates). Takes over path; NULL when memory runs out.
static char* follow_links(char* path) {
    for (int hop = 0; path && hop < MAX_LINK_HOPS; hop++) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char link[4096];
        ssize_t n = readlink(path, link, sizeof(link) - 1);
        if (n <= 0) return path;
        link[n] = 0;
        char* next = link[0] == '/' ? kmem_strdup(link) : beside(path, link);
        kmem_free(path);
        path = next;
    }
    return path;
}

static void safe_file_free(kfs_safe_file* sf) {
    if (sf->dir >= 0) close(sf->dir);
    kmem_free(sf->target);
    kmem_free(sf->name);
    kmem_free(sf->temp);
    sf->dir = -1;
    sf->target = nullptr;
    sf->name = nullptr;
    sf->temp = nullptr;
    sf->f = 0;
}

// Opens the folder the target lies in and names the target in it. On "3:/" (shared_rel is
// the path below it) the folder is reached as kfs_open reaches it, following no link on the
// way; elsewhere through the real path, links and all.
static bool open_folder(kfs_safe_file* sf, const char* shared_rel) {
    sf->name = (char*)kmem_new(NAME_MAX + 1, "kfs_safe_open");
    if (!sf->name) return false;
    if (shared_rel) {
        char* root = kfs_make_filename("3:/", 1);
        if (root) sf->dir = kfs_open_parent_nofollow(root, shared_rel, sf->name, NAME_MAX + 1);
        kmem_free(root);
        return sf->dir >= 0 && sf->name[0];
    }
    const char* slash = strrchr(sf->target, '/');
    const char* base = slash ? slash + 1 : sf->target;
    if (!base[0] || strlen(base) > NAME_MAX) return false;
    strcpy(sf->name, base);
    char* folder = beside(sf->target, ".");
    if (folder) sf->dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    kmem_free(folder);
    return sf->dir >= 0;
}

// Creates a new temporary file beside the target, in its folder, with the given permission
// bits (or the default ones, through the umask, when mode is -1), and opens it; false when
// none can be made. Its name is the target's (shortened to stay within the folder's name
// limit), the process id and a number, so no other process makes it.
static bool make_temp(kfs_safe_file* sf, int mode) {
    long limit = fpathconf(sf->dir, _PC_NAME_MAX);
    if (limit <= 0 || limit > NAME_MAX) limit = NAME_MAX;
    sf->temp = (char*)kmem_new(NAME_MAX + 1, "kfs_safe_open");
    if (!sf->temp) return false;
    for (int i = 0; i < 1000; i++) {
        char suffix[32];
        int s = snprintf(suffix, sizeof(suffix), ".%d-%d.tmp", (int)getpid(), i);
        if (s >= limit) break;
        snprintf(sf->temp, NAME_MAX + 1, "%.*s", (int)(limit - s), sf->name);
        // A long name is cut before a character, never inside one: a listing can show it.
        if (strlen(sf->name) > (size_t)(limit - s)) utf8_trim_partial(sf->temp);
        strcat(sf->temp, suffix);
        int fd = openat(sf->dir, sf->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        if (mode >= 0) fchmod(fd, (mode_t)mode);
        close(fd);
        sf->f = kfs_open_at(sf->dir, sf->temp, "wb");
        if (sf->f) return true;
        unlinkat(sf->dir, sf->temp, 0);
        break;
    }
    kmem_free(sf->temp);
    sf->temp = nullptr;
    return false;
}

kfs_fd kfs_safe_open(const char* path, kfs_safe_file* sf, kfs_safe_link link) {
    memset(sf, 0, sizeof(*sf));
    sf->dir = -1;
    if (!path) return 0;
    // The shared temporary disk follows no link and writes over no other user's file.
    bool shared = strncmp(path, "3:/", 3) == 0;
    sf->target = kfs_make_filename(path, 1);
    if (!shared && link == KFS_SAFE_FOLLOW_LINK) sf->target = follow_links(sf->target);
    if (!sf->target || !open_folder(sf, shared ? path + 3 : nullptr)) {
        safe_file_free(sf);
        return 0;
    }
    struct stat st;
    bool exists = fstatat(sf->dir, sf->name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only the folder's rights count for a link the rename replaces.
    bool replaced_link = exists && !shared && S_ISLNK(st.st_mode) && link == KFS_SAFE_REPLACE_LINK;
    // A file the user may not write stays refused, as opening it for writing would be.
    bool refused = exists && !replaced_link &&
                   (S_ISDIR(st.st_mode) || faccessat(sf->dir, sf->name, W_OK, 0) != 0 ||
                    (shared && (S_ISLNK(st.st_mode) || st.st_uid != geteuid())));
    if (refused) {
        safe_file_free(sf);
        return 0;
    }
    if (replaced_link) exists = false;  // the new file gets the default rights
    // A FIFO, socket or device at the name of a file of the program's own is nothing it made,
    // and opening it could wait for a reader: it stays as it is and the save is refused.
    if (exists && !S_ISREG(st.st_mode) && link == KFS_SAFE_REPLACE_LINK) {
        klog_printf("kfs_safe_open(): %s is no regular file; left alone\n", sf->target);
        safe_file_free(sf);
        errno = ENXIO;
        return 0;
    }
    // A device or a pipe is written in place: a rename would put a plain file in its stead.
    if (exists && !S_ISREG(st.st_mode)) {
        sf->f = kfs_open(shared ? path : sf->target, "wb");
        if (!sf->f) safe_file_free(sf);
        return sf->f;
    }
    if (!make_temp(sf, exists ? (int)(st.st_mode & 07777) : -1)) safe_file_free(sf);
    return sf->f;
}

// Data on the disk before the rename, so a crash right after it finds the whole file.
static bool sync_temp(const kfs_safe_file* sf) {
    int fd = openat(sf->dir, sf->temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

int kfs_safe_close(kfs_safe_file* sf, bool ok) {
    if (!sf->temp && sf->f) {  // written in place
        if (kfs_close(sf->f) != 0) ok = false;
        safe_file_free(sf);
        return ok ? 0 : -1;
    }
    if (!sf->temp) return -1;
    if (sf->f && kfs_close(sf->f) != 0) {
        klog_printf("kfs_safe_close(): can't close %s beside %s: %s\n", sf->temp, sf->target, strerror(errno));
        ok = false;
    }
    sf->f = 0;
    if (ok && !sync_temp(sf)) ok = false;
    // Both names in the folder opened at the start: the rename goes where the check looked.
    if (ok && renameat(sf->dir, sf->temp, sf->dir, sf->name) != 0) {
        klog_printf("kfs_safe_close(): can't rename %s to %s: %s\n", sf->temp, sf->target, strerror(errno));
        ok = false;
    }
    if (ok) fsync(sf->dir);  // a folder that cannot be synced is not worth failing the save
    else unlinkat(sf->dir, sf->temp, 0);
    safe_file_free(sf);
    return ok ? 0 : -1;
}
