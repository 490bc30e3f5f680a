// base/kfs_find.cpp: directory scans with an extension mask, removal of files and whole
// trees (never a disk root, never outside the disk named, walked through directory
// descriptors so no symbolic link is followed), removal of the support files, and the
// file-type detector over the first bytes. Paths and handles: kfs.cpp.
#include "base/kfs_find.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"

constexpr size_t PATH_CAP = 4096 + 512;  // room for a real directory and one entry name

// [SECTION] Mask and scan

static char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// Does the mask entry [entry, entry + len) end with the lower-cased extension?
static int entry_ends_with(const char* entry, size_t len, const char* ext, size_t ext_len) {
    if (ext_len > len) return 0;
    const char* tail = entry + len - ext_len;
    for (size_t i = 0; i < ext_len; i++)
        if (lower_ascii(ext[i]) != tail[i]) return 0;
    return 1;
}

int kfs_match_mask(const char* name, const char* mask) {
    if (!mask) return 1;
    if (!name || !name[0]) return 0;
    const char* dot = strrchr(name, '.');
    if (!dot) return 0;
    const char* ext = dot + 1;
    size_t ext_len = strlen(ext);
    if (ext_len == 0) return 0;  // "name." has no extension: an empty tail would pass every entry
    const char* entry = mask;
    for (;;) {
        const char* end = strchr(entry, '/');
        size_t len = end ? (size_t)(end - entry) : strlen(entry);
        if (entry_ends_with(entry, len, ext, ext_len)) return 1;
        if (!end) return 0;
        entry = end + 1;
    }
}

static int is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Reads entries until one is accepted; fills name, type and (when asked) size.
static int scan_next(kfs_find_struct* fs) {
    if (!fs->dir) return 0;
    char path[PATH_CAP];
    size_t dir_len = strlen(fs->real_dir);
    memcpy(path, fs->real_dir, dir_len);
    while ((fs->entry = readdir(fs->dir)) != nullptr) {
        const char* name = fs->entry->d_name;
        size_t name_len = strlen(name);
        if (name_len >= sizeof(fs->name) || dir_len + name_len >= PATH_CAP) continue;
        memcpy(fs->name, name, name_len + 1);
        if (is_dot_or_dotdot(name)) {
            fs->type = KFS_FIND_TYPE_DIR;
            return 1;
        }
        memcpy(path + dir_len, name, name_len + 1);
        // A link lists as what it points to; a dangling one as a file.
        struct stat st;
        int have_stat = stat(path, &st) == 0;
        if (have_stat && S_ISDIR(st.st_mode)) {
            fs->type = KFS_FIND_TYPE_DIR;
            return 1;
        }
        if (!kfs_match_mask(name, fs->mask)) continue;
        fs->type = KFS_FIND_TYPE_FILE;
        if (fs->flags & KFS_FIND_FLAG_GET_SIZE) fs->size = have_stat ? (uint64_t)st.st_size : 0;
        return 1;
    }
    return 0;
}

// Closes the directory and frees the real start path; safe to repeat.
static void scan_release(kfs_find_struct* fs) {
    if (fs->dir) {
        closedir(fs->dir);
        fs->dir = nullptr;
        kmem_free((void*)fs->start_path);
        fs->start_path = nullptr;
    }
    fs->entry = nullptr;
}

int kfs_find_first(kfs_find_struct* fs) {
    fs->dir = nullptr;
    fs->entry = nullptr;
    fs->name[0] = 0;
    fs->real_dir[0] = 0;
    char* real = kfs_make_filename(fs->start_path, 1);
    if (!real) return 0;
    const char* dir = real[0] ? real : "./";
    size_t len = strlen(dir);
    int needs_slash = dir[len - 1] != '/';
    if (len + needs_slash >= sizeof(fs->real_dir)) {
        klog_printf("kfs_find_first() path too long: %s\n", dir);
        kmem_free(real);
        return 0;
    }
    memcpy(fs->real_dir, dir, len + 1);
    if (needs_slash) memcpy(fs->real_dir + len, "/", 2);
    fs->dir = opendir(fs->real_dir);
    if (!fs->dir) {
        // Nothing stays owned after a failed start, so a later kfs_find_close is harmless.
        kmem_free(real);
        return 0;
    }
    fs->start_path = real;
    return scan_next(fs);
}

int kfs_find_next(kfs_find_struct* fs) {
    return scan_next(fs);
}

void kfs_find_close(kfs_find_struct* fs) {
    scan_release(fs);
}

// [SECTION] Removal

// Lexical resolution of "." and ".." (and repeated "/") on a path; an absolute path never
// climbs above "/". Returns 0, or -1 when the result does not fit.
static int normalize_path(const char* in, char* out, size_t cap) {
    size_t n = 0;
    int absolute = in[0] == '/';
    if (absolute) out[n++] = '/';
    size_t base = n;  // out[0..base) is never popped
    const char* p = in;
    while (*p) {
        while (*p == '/') p++;
        const char* start = p;
        while (*p && *p != '/') p++;
        size_t len = (size_t)(p - start);
        if (len == 0 || (len == 1 && start[0] == '.')) continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            size_t seg = n;  // start of the last component
            while (seg > base && out[seg - 1] != '/') seg--;
            int last_is_up = n - seg == 2 && out[seg] == '.' && out[seg + 1] == '.';
            if (n > base && !last_is_up) {
                n = seg > base ? seg - 1 : base;
                continue;
            }
            if (absolute) continue;  // "/.." is "/"
        }
        if (n > base) {
            if (n + 1 >= cap) return -1;
            out[n++] = '/';
        }
        if (n + len >= cap) return -1;
        memcpy(out + n, start, len);
        n += len;
    }
    out[n] = 0;
    return 0;
}

// Absolute, lexically resolved form of a real path (relative ones are below the current
// directory). Returns 0 or -1.
static int absolute_path(const char* real, char* out, size_t cap) {
    char joined[PATH_CAP];
    if (real[0] == '/') {
        if (strlen(real) >= sizeof(joined)) return -1;
        strcpy(joined, real);
    } else {
        if (!getcwd(joined, sizeof(joined))) return -1;
        size_t len = strlen(joined);
        if (len + 1 + strlen(real) >= sizeof(joined)) return -1;
        joined[len] = '/';
        strcpy(joined + len + 1, real);
    }
    return normalize_path(joined, out, cap);
}

// Is path equal to root or a directory above it? Both are absolute and resolved.
static int covers(const char* path, const char* root) {
    if (strcmp(path, "/") == 0) return 1;
    size_t len = strlen(path);
    return strncmp(path, root, len) == 0 && (root[len] == 0 || root[len] == '/');
}

// The path with its parent's symbolic links resolved; the last component is kept as it is,
// since a link there is removed as a link. Returns 0, or -1 when the parent is missing.
static int canonical_parent_path(const char* path, char* out, size_t cap) {
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path) {
        if (strlen(path) >= cap) return -1;
        strcpy(out, path);
        return 0;
    }
    char parent[PATH_CAP];
    memcpy(parent, path, (size_t)(slash - path));
    parent[slash - path] = 0;
    char resolved[PATH_MAX];
    if (!realpath(parent, resolved)) return -1;
    size_t len = strlen(resolved);
    if (len + strlen(slash) >= cap) return -1;
    strcpy(out, resolved);
    strcpy(out + (len == 1 ? 0 : len), slash);
    return 0;
}

// Would removing the absolute resolved path take "/" or a disk's real directory with it?
static int names_protected_dir(const char* path) {
    if (strcmp(path, "/") == 0) return 1;
    char canon[PATH_CAP];
    int have_canon = canonical_parent_path(path, canon, sizeof(canon)) == 0;
    static const char* const disks[] = {"1:/", "2:/", "3:/"};
    for (const char* disk : disks) {
        char* real = kfs_make_filename(disk, 1);
        if (!real) return 1;
        char root[PATH_CAP];
        int ok = absolute_path(real, root, sizeof(root)) == 0;
        kmem_free(real);
        if (!ok || covers(path, root)) return 1;
        char resolved[PATH_MAX];
        if (have_canon && realpath(root, resolved) && covers(canon, resolved)) return 1;
    }
    return have_canon && strcmp(canon, "/") == 0;
}

// True when a ".." of the relative path leads above where it starts ("../x", "a/../../x"):
// on a disk that would reach a sibling of the disk's directory.
static bool climbs_above_root(const char* rel) {
    int depth = 0;
    for (const char* p = rel; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return true;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            depth++;
        }
        p += n;
        if (*p == '/') p++;
    }
    return false;
}

// The refusals on the path as the caller wrote it: empty, ".", "/", disk names and disk
// roots, also when "." and ".." lead back to one.
static int refused_virtual(const char* path) {
    size_t len = strlen(path);
    if (len == 0 || strcmp(path, ".") == 0 || strcmp(path, "/") == 0) return 1;
    if (len == 2 && (strcmp(path, "./") == 0 || path[1] == ':')) return 1;
    if (len == 3 && path[1] == ':') return 1;
    char norm[PATH_CAP];
    if (len >= 3 && path[1] == ':' && path[2] == '/') {
        if (climbs_above_root(path + 3)) return 1;
        if (normalize_path(path + 2, norm, sizeof(norm)) != 0) return 1;
        return strcmp(norm, "/") == 0;
    }
    if (normalize_path(path, norm, sizeof(norm)) != 0) return 1;
    return norm[0] == 0 || strcmp(norm, "/") == 0;
}

// Appends the names of a directory's entries (without "." and "..") to one block,
// each followed by a zero. Returns the block (NULL when empty) and its used length.
static char* read_entry_names(DIR* dir, uint64_t* used) {
    char* names = nullptr;
    *used = 0;
    struct dirent* e;
    while ((e = readdir(dir)) != nullptr) {
        if (is_dot_or_dotdot(e->d_name)) continue;
        uint64_t len = strlen(e->d_name) + 1;
        if (!names || *used + len > kmem_get_size(names)) {
            void* grown = names ? kmem_resize(names, (*used + len) * 2 + 256)
                                : kmem_new(len * 2 + 256, "kfs_remove");
            if (!grown) break;  // what was read is removed; the directory then stays
            names = (char*)grown;
        }
        memcpy(names + *used, e->d_name, len);
        *used += len;
    }
    return names;
}

static int remove_at(int dir, const char* name);

// Removes everything inside the open folder dir. Its names are read first, through a
// descriptor of the listing's own, so no listing stays open while descending.
static void remove_entries(int dir) {
    int fd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) close(fd);
        return;
    }
    uint64_t used = 0;
    char* names = read_entry_names(listing, &used);
    closedir(listing);
    for (uint64_t at = 0; at < used; at += strlen(names + at) + 1) remove_at(dir, names + at);
    kmem_free(names);
}

// Removes the file, link or folder tree `name` of the open folder dir. Everything is reached
// relative to a folder already open, and a folder only without following a link: a link is
// removed as a link, and a folder swapped for a link meanwhile is not entered.
static int remove_at(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dir, name, 0);
    int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
        remove_entries(sub);
        close(sub);
    }
    return unlinkat(dir, name, AT_REMOVEDIR);
}

// Is the absolute resolved path root itself or below it?
static bool inside(const char* path, const char* root) {
    if (strcmp(root, "/") == 0) return true;
    size_t len = strlen(root);
    return strncmp(path, root, len) == 0 && (path[len] == 0 || path[len] == '/');
}

// The folder a removal is confined to, as an absolute resolved path: the named disk's folder
// for a "1:/".."3:/" path; for a real path the deepest disk folder holding it, else "/".
static int confining_root(const char* path, const char* target, char* root, size_t cap) {
    static const char* const disks[] = {"1:/", "2:/", "3:/"};
    bool on_disk = path[0] >= '1' && path[0] <= '3' && path[1] == ':' && path[2] == '/';
    strcpy(root, "/");
    size_t best = 0;
    for (const char* disk : disks) {
        if (on_disk && disk[0] != path[0]) continue;
        char* real = kfs_make_filename(disk, 1);
        char norm[PATH_CAP];
        bool ok = real && absolute_path(real, norm, sizeof(norm)) == 0;
        kmem_free(real);
        if (!ok) return -1;
        size_t len = strlen(norm);
        if (len > best && len < cap && inside(target, norm)) {
            strcpy(root, norm);
            best = len;
        }
    }
    return on_disk && best == 0 ? -1 : 0;
}

int kfs_remove(const char* path) {
    if (!path) return -1;
    char target[PATH_CAP], root[PATH_CAP];
    int ok = !refused_virtual(path);
    if (ok) {
        char* real = kfs_make_filename(path, 1);
        ok = real && absolute_path(real[0] ? real : ".", target, sizeof(target)) == 0 &&
             !names_protected_dir(target) && confining_root(path, target, root, sizeof(root)) == 0;
        kmem_free(real);
    }
    if (!ok) {
        klog_printf("kfs_remove() refused \"%s\"\n", path);
        return -1;
    }
    // No link below the root is followed, on the way or at the end.
    const char* rel = strcmp(root, "/") == 0 ? target : target + strlen(root);
    char name[NAME_MAX + 1];
    int dir = kfs_open_parent_nofollow(root, rel, name, sizeof(name));
    if (dir < 0) return -1;
    int r = name[0] ? remove_at(dir, name) : -1;
    close(dir);
    return r;
}

void kfs_remove_support_files(const char* prefix, const char* const* keep) {
    kfs_find_struct fs;
    memset(&fs, 0, sizeof(fs));
    fs.start_path = "2:/";
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    for (int found = kfs_find_first(&fs); found; found = kfs_find_next(&fs)) {
        if (fs.type == KFS_FIND_TYPE_DIR) continue;
        // An empty prefix would match every file of the configuration directory.
        int ours = (prefix_len && strncmp(fs.name, prefix, prefix_len) == 0) ||
                   strncmp(fs.name, ".kalmir_", 8) == 0;
        for (const char* const* k = keep; ours && k && *k; k++)
            if (strncmp(fs.name, *k, strlen(*k)) == 0) ours = 0;
        if (!ours) continue;
        char vpath[sizeof(fs.name) + 4];
        memcpy(vpath, "2:/", 3);
        strcpy(vpath + 3, fs.name);
        klog_printf("Removing %s\n", vpath);
        kfs_remove_file(vpath);
    }
    kfs_find_close(&fs);
}

// [SECTION] File-type detection

static int bytes_at(const uint8_t* buf, size_t offset, const char* text, size_t len) {
    return memcmp(buf + offset, text, len) == 0;
}

int kfs_is_mod_tag(const uint8_t tag[4]) {
    static const char* const tags[] = {"M.K.", "M!K!", "4CHN", "4FLT", "6CHN", "6FLT", "8CHN",
                                       "8FLT", "FLT4", "FLT6", "FLT8", "OCTA", "CD81"};
    for (const char* t : tags)
        if (memcmp(tag, t, 4) == 0) return 1;
    return 0;
}

// Codes decided by the first 32 bytes, in the order that gives each its priority;
// -1 when none matches. Sets *mp4 for an "ftyp" box with a brand not in the list.
static int format_from_header(const uint8_t* b, int* mp4) {
    static const uint8_t zero4[4] = {0, 0, 0, 0};
    int ftyp = b[0] == 0 && b[1] == 0 && b[2] == 0 && bytes_at(b, 4, "ftyp", 4);
    if (bytes_at(b, 0, "IF.", 3) || bytes_at(b, 0, "IFF.", 4)) return KFS_FILE_FMT_JPEG;
    if (bytes_at(b, 0, "GIF87a", 6) || bytes_at(b, 0, "GIF89a", 6)) return KFS_FILE_FMT_GIF;
    if (ftyp) {
        if (bytes_at(b, 8, "3gp", 3) || bytes_at(b, 8, "isom", 4) || bytes_at(b, 8, "3gp5", 4) ||
            bytes_at(b, 8, "mp42", 4) || bytes_at(b, 8, "MSNV", 4))
            return KFS_FILE_FMT_MP4;
        *mp4 = 1;
    }
    if (bytes_at(b, 0, "FORM", 4) && (bytes_at(b, 8, "AIFF", 4) || bytes_at(b, 8, "AIFC", 4)))
        return KFS_FILE_FMT_AIFF;
    if (bytes_at(b, 0, "ID3", 3)) return KFS_FILE_FMT_MP3;
    if (bytes_at(b, 0, "OggS", 4)) return KFS_FILE_FMT_OGG;
    if (bytes_at(b, 0, "MThd", 4)) return KFS_FILE_FMT_MIDI;
    if (bytes_at(b, 0, "Extended Module", 15)) return KFS_FILE_FMT_XM;
    if (bytes_at(b, 0, "BRNX", 4) && memcmp(b + 4, zero4, 4) == 0) return KFS_FILE_FMT_PROJECT;
    if (bytes_at(b, 0, "BSYN", 4) && memcmp(b + 4, zero4, 4) == 0) return KFS_FILE_FMT_MODULE;
    if (bytes_at(b, 0, "qoruCONT", 8)) return KFS_FILE_FMT_CONTAINER;
    if (bytes_at(b, 0, "if.", 3) || bytes_at(b, 0, "\xFF\xD8\xFF", 3)) return KFS_FILE_FMT_JPEG;
    if (bytes_at(b, 0, "\x89PNG\r\n\x1A\n", 8)) return KFS_FILE_FMT_PNG;
    if (bytes_at(b, 0, "RIFF", 4) && bytes_at(b, 8, "WAVE", 4)) return KFS_FILE_FMT_WAVE;
    if (bytes_at(b, 0, "RIFF", 4) && bytes_at(b, 8, "AVI ", 4)) return KFS_FILE_FMT_AVI;
    if (bytes_at(b, 0, "\xFF\xFB", 2)) return KFS_FILE_FMT_MP3;
    if (bytes_at(b, 0, "fLaC", 4)) return KFS_FILE_FMT_FLAC;
    if (bytes_at(b, 0, "PK\x03\x04", 4) || bytes_at(b, 0, "PK\x05\x06", 4) ||
        bytes_at(b, 0, "PK\x07\x08", 4))
        return KFS_FILE_FMT_ZIP;
    return -1;
}

static int detect_format(kfs_fd fd) {
    uint8_t head[32] = {};
    if (kfs_read(head, 1, sizeof(head), fd) == 0) return KFS_FILE_FMT_UNKNOWN;
    int mp4 = 0;
    int code = format_from_header(head, &mp4);
    if (code >= 0) return code;
    uint8_t tag[4];
    if (kfs_seek(fd, 1080, 0) == 0 && kfs_read(tag, 1, 4, fd) == 4 && kfs_is_mod_tag(tag))
        return KFS_FILE_FMT_MOD;
    return mp4 ? KFS_FILE_FMT_MP4 : KFS_FILE_FMT_UNKNOWN;
}

int kfs_get_file_format(const char* path, uint32_t fd) {
    if (path) {
        kfs_fd own = kfs_open_regular(path);  // a FIFO or device has no format to wait for
        if (!own) return KFS_FILE_FMT_UNKNOWN;
        int code = detect_format(own);
        kfs_close(own);
        return code;
    }
    if (!fd) return KFS_FILE_FMT_UNKNOWN;
    kfs_seek(fd, 0, 0);
    int code = detect_format(fd);
    kfs_seek(fd, 0, 0);
    return code;
}
