// base/kfs.cpp: virtual disks ("1:/" work, "2:/" configuration, "3:/" /tmp), the table of
// 256 file handles over disk files and memory files, TAR members opened as memory files,
// and the whole-file helpers. Scans and removal: kfs_find.cpp; the log: klog.cpp.
#include "base/kfs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "base/ktime.h"
#include "base/text_convert.h"

constexpr int      PATH_BUF_SIZE = 2048;
constexpr uint64_t MEM_GROW_SLACK = 4096;   // spare bytes a growing memory file adds
constexpr uint64_t COPY_BLOCK_SIZE = 65536;
constexpr uint64_t TAR_BLOCK = 512;
constexpr uint64_t TAR_NAME_SIZE = 100;
constexpr int      STD_SLOT_STDERR = (int)KFS_STDERR - 1;  // a handle is its slot + 1
constexpr int      STD_SLOT_STDOUT = (int)KFS_STDOUT - 1;
constexpr int      STD_SLOT_STDIN = (int)KFS_STDIN - 1;
constexpr const char* TEMP_DIR = "/tmp/";
constexpr int      SCRATCH_ATTEMPTS = 100;  // names tried before a scratch file gives up

static kfs_file* files[KFS_MAX_FILES];
static kmutex    files_lock;

static char work_path[PATH_BUF_SIZE];
static bool work_path_built = false;
static bool work_is_conf = false;  // the write test failed: "1:/" maps to "2:/"
static char conf_path[PATH_BUF_SIZE];
static bool conf_path_built = false;
static char app_name[256] = "Brenix";

static char disk_names[1][4];
static int  disk_count = 0;

static kfs_file* get_file(kfs_fd fd) {
    if (fd < 1 || fd > (kfs_fd)KFS_MAX_FILES) return nullptr;
    return files[fd - 1];
}

static bool has_prefix(const char* text, const char* prefix) {
    return prefix[0] && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Takes the first free slot for rec; the lock covers only the choice of the slot.
static int take_slot(kfs_file* rec) {
    kmutex_guard g(&files_lock);
    for (int i = 0; i < KFS_MAX_FILES; i++) {
        if (!files[i]) {
            files[i] = rec;
            return i;
        }
    }
    return -1;
}

static void release_slot(int slot) {
    kmutex_guard g(&files_lock);
    files[slot] = nullptr;
}

static kfs_file* new_record() {
    kfs_file* rec = (kfs_file*)kmem_new(sizeof(kfs_file), "kfs_file");
    if (rec) memset(rec, 0, sizeof(kfs_file));
    return rec;
}

// A new zeroed record in the first free slot; NULL when memory or the slots run out.
static kfs_file* new_slot_record(int* slot) {
    kfs_file* rec = new_record();
    if (!rec) return nullptr;
    *slot = take_slot(rec);
    if (*slot >= 0) return rec;
    kmem_free(rec);
    return nullptr;
}

static bool is_std_stream(const kfs_file* rec) {
    return rec->type == KFS_FILE_DISK && rec->f && (rec->f == stdin || rec->f == stdout || rec->f == stderr);
}

// Closes the record in slot, frees what it owns and frees the slot.
static int close_slot(int slot) {
    kfs_file* rec = files[slot];
    int r = 0;
    if (rec->f) r = fclose(rec->f);
    if (rec->owns_data) kmem_free(rec->data);
    kmem_free(rec->real_path);
    kmem_free(rec);
    release_slot(slot);
    return r;
}

// A failed open: the slot is freed and the open's errno kept (kfs_open_scratch tells a name
// already taken, EEXIST, from a failure).
static kfs_fd fail_open(int slot) {
    int err = errno;
    close_slot(slot);
    errno = err;
    return 0;
}

// a * b, or false when it does not fit in 64 bits.
static bool mul_u64(uint64_t a, uint64_t b, uint64_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

// [SECTION] Directories of the disks

static void build_work_path() {
    work_path[0] = 0;
    if (!getcwd(work_path, PATH_BUF_SIZE - 1)) work_path[0] = 0;
    size_t n = strlen(work_path);
    if (n > 0 && work_path[n - 1] != '/') kmem_strcat_bounded(work_path, PATH_BUF_SIZE, "/");
    work_path_built = true;
}

// XDG_CONFIG_HOME/name, else HOME/.config/name; HOME alone when it cannot be made.
static void build_conf_path() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (!home) home = "";
    conf_path[0] = 0;
    int cut;
    if (xdg && xdg[0]) {  // an empty value counts as unset, or the directory would land in "/"
        cut = kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, xdg);
        cut |= kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, "/");
    } else {
        cut = kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, home);
        cut |= kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, "/.config/");
    }
    cut |= kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, app_name);
    if (cut || (mkdir(conf_path, 0777) != 0 && errno != EEXIST)) {
        conf_path[0] = 0;
        kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, home);
    }
    kmem_strcat_bounded(conf_path, PATH_BUF_SIZE, "/");
    conf_path_built = true;
}

void kfs_set_app_name(const char* name) {
    if (!name) name = "Brenix";
    app_name[0] = 0;
    kmem_strcat_bounded(app_name, sizeof(app_name), name);
    conf_path_built = false;  // the next use builds the directory of the new name
}

const char* kfs_get_conf_path() {
    if (!conf_path_built) build_conf_path();
    return conf_path;
}

const char* kfs_get_work_path() {
    if (work_is_conf) return kfs_get_conf_path();
    if (!work_path_built) build_work_path();
    return work_path;
}

// [SECTION] Paths

static char* concat2(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* r = (char*)kmem_new(la + lb + 1, "kfs_make_filename");
    if (!r) return nullptr;
    memcpy(r, a, la);
    memcpy(r + la, b, lb + 1);
    return r;
}

char* kfs_make_filename(const char* path, int to_real) {
    if (!path) return nullptr;
    if (to_real) {
        if (strlen(path) >= 3 && path[0] >= '1' && path[0] <= '9' && path[1] == ':' && path[2] == '/') {
            switch (path[0]) {
            case '1': return concat2(kfs_get_work_path(), path + 3);
            case '2': return concat2(kfs_get_conf_path(), path + 3);
            case '3': return concat2(TEMP_DIR, path + 3);
            default:  break;
            }
        }
        return kmem_strdup(path);
    }
    // The disk whose folder is the longest prefix names the path, so a work folder inside
    // "/tmp/" stays "1:/"; on a tie the earlier wins (with "1:/" mapped to the configuration
    // directory, "2:/").
    const char* dirs[] = {TEMP_DIR, kfs_get_conf_path(), kfs_get_work_path()};
    const char* disks[] = {"3:/", "2:/", "1:/"};
    int best = -1;
    for (int i = 0; i < 3; i++) {
        if (has_prefix(path, dirs[i]) && (best < 0 || strlen(dirs[i]) > strlen(dirs[best]))) best = i;
    }
    return best >= 0 ? concat2(disks[best], path + strlen(dirs[best])) : kmem_strdup(path);
}

char* kfs_get_filename_path(const char* path) {
    if (!path) return nullptr;
    const char* slash = strrchr(path, '/');
    if (!slash) return kmem_strdup(path);
    size_t n = (size_t)(slash - path) + 1;
    char* r = (char*)kmem_new(n + 1, "kfs_get_filename_path");
    if (!r) return nullptr;
    memcpy(r, path, n);
    r[n] = 0;
    return r;
}

const char* kfs_get_filename_without_dir(const char* path) {
    if (!path) return nullptr;
    const char* r = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') r = p + 1;
    }
    return r;
}

void kfs_refresh_disks() {
    strcpy(disk_names[0], "/");
    disk_count = 1;
}

int kfs_get_disk_count() {
    return disk_count;
}

const char* kfs_get_disk_name(int n) {
    if (n < 0 || n >= disk_count) return "";
    return disk_names[n];
}

int kfs_find_disk(const char* path) {
    if (!path) return -1;
    for (int d = 0; d < disk_count; d++) {
        const char* name = disk_names[d];
        size_t i = 0;
        while (name[i] && path[i] && toupper((unsigned char)path[i]) == (unsigned char)name[i]) i++;
        if (name[i] == 0) return d;
    }
    return -1;
}

// [SECTION] Opening

// fopen's mode text as open(2) flags, plus the plain mode fdopen gets.
static bool mode_to_flags(const char* mode, int* flags, char fd_mode[3]) {
    int access;
    switch (mode[0]) {
    case 'r': access = 0; *flags = O_RDONLY; break;
    case 'w': access = 1; *flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': access = 1; *flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default:  return false;
    }
    bool plus = strchr(mode + 1, '+') != nullptr;
    if (plus) *flags = (*flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    if (access == 1 && strchr(mode + 1, 'x')) *flags |= O_EXCL;
    *flags |= O_CLOEXEC;
    fd_mode[0] = mode[0];
    fd_mode[1] = plus ? '+' : 0;
    fd_mode[2] = 0;
    return true;
}

// The component of a path at p (its length in *n, 0 at the end); empty and "." ones skipped.
static const char* next_component(const char* p, size_t* n) {
    for (;;) {
        while (*p == '/') p++;
        size_t k = strcspn(p, "/");
        if (!(k == 1 && p[0] == '.')) {
            *n = k;
            return p;
        }
        p += k;
    }
}

// Closes fd and fails with err (close may change errno).
static int fail_closing(int fd, int err) {
    close(fd);
    errno = err;
    return -1;
}

int kfs_open_parent_nofollow(const char* root, const char* rel, char* name, size_t name_size) {
    if (!root || !rel || !name || name_size == 0) {
        errno = EINVAL;
        return -1;
    }
    name[0] = 0;
    int dir = open(root[0] ? root : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    size_t n;
    const char* p = next_component(rel, &n);
    while (n > 0) {
        size_t next_n;
        const char* next = next_component(p + n, &next_n);
        if (n == 2 && p[0] == '.' && p[1] == '.') return fail_closing(dir, EACCES);
        if (n > NAME_MAX || (next_n == 0 && n >= name_size)) return fail_closing(dir, ENAMETOOLONG);
        if (next_n == 0) {
            memcpy(name, p, n);
            name[n] = 0;
            return dir;
        }
        char part[NAME_MAX + 1];
        memcpy(part, p, n);
        part[n] = 0;
        int sub = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return fail_closing(dir, errno);
        close(dir);
        dir = sub;
        p = next;
        n = next_n;
    }
    return dir;  // rel names root itself
}

// open(2) of a path below "/tmp/" with no symbolic link followed on the way or at the name.
static int open_shared(const char* rel, int flags) {
    char name[NAME_MAX + 1];
    int dir = kfs_open_parent_nofollow(TEMP_DIR, rel, name, sizeof(name));
    if (dir < 0) return -1;
    if (!name[0]) return fail_closing(dir, EISDIR);
    int fd = openat(dir, name, flags | O_NOFOLLOW, 0666);
    if (fd < 0) return fail_closing(dir, errno);
    close(dir);
    return fd;
}

// A descriptor opened without waiting that names no regular file is closed unread (EISDIR
// for a folder, ENXIO for a FIFO, socket or device); a regular one reads as usual from here.
static int keep_regular(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail_closing(fd, errno);
    if (!S_ISREG(st.st_mode)) return fail_closing(fd, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return fail_closing(fd, errno);
    return fd;
}

// Opens a real path through open(2). A file on the shared /tmp disk (shared_rel, the path
// below "/tmp/") is reached without following any symbolic link, and one another user
// planted is refused. With regular_only, what is no regular file is refused before anything
// waits on it: opening a FIFO for reading waits for a writer, a terminal for its line.
static FILE* open_disk_file(const char* real_path, const char* mode, const char* shared_rel, bool regular_only) {
    int flags;
    char fd_mode[3];
    if (!mode || !mode_to_flags(mode, &flags, fd_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    if (regular_only) flags |= O_NONBLOCK | O_NOCTTY;
    bool truncate = false;
    int fd;
    if (shared_rel) {
        // Truncated only once the file is known to be ours.
        truncate = (flags & O_TRUNC) != 0;
        flags &= ~O_TRUNC;
        fd = open_shared(shared_rel, flags);
    } else {
        fd = open(real_path, flags, 0666);
    }
    if (fd >= 0 && regular_only) fd = keep_regular(fd);
    if (fd < 0) return nullptr;
    struct stat st;
    if (shared_rel && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (truncate && ftruncate(fd, 0) != 0))) {
        close(fd);
        errno = EPERM;
        return nullptr;
    }
    FILE* f = fdopen(fd, fd_mode);
    if (!f) close(fd);
    return f;
}

// Size of an open handle's content, its position left at the start; false when unknown.
static bool handle_length(kfs_fd fd, uint64_t* length) {
    if (kfs_seek(fd, 0, SEEK_END) != 0) return false;
    kfs_file* rec = get_file(fd);
    if (rec->type == KFS_FILE_DISK) {
        off_t end = ftello(rec->f);
        if (end < 0) return false;
        *length = (uint64_t)end;
    } else {
        *length = rec->size;
    }
    return kfs_seek(fd, 0, SEEK_SET) == 0;
}

// Octal digits of a TAR size field; other bytes are skipped. At most 12 digits: no overflow.
static uint64_t tar_field_value(const uint8_t* field, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        if (field[i] >= '0' && field[i] <= '9') v = v * 8 + (uint64_t)(field[i] - '0');
    }
    return v;
}

// Reads member name of the TAR archive open in handle archive into rec as a memory file.
// Nothing in the headers is trusted: sizes are checked against the archive's real length.
static bool read_tar_member(kfs_fd archive, const char* name, kfs_file* rec) {
    size_t name_len = strlen(name);
    uint64_t length;
    if (name_len == 0 || name_len > TAR_NAME_SIZE || !handle_length(archive, &length)) return false;
    uint64_t pos = 0;  // start of the current header
    for (;;) {
        uint8_t hdr[TAR_NAME_SIZE + 36];  // name, mode/owner/group (unused), size
        if (pos > length || length - pos < TAR_BLOCK) return false;
        if (kfs_read(hdr, 1, sizeof(hdr), archive) != sizeof(hdr)) return false;
        uint64_t size = tar_field_value(hdr + TAR_NAME_SIZE + 24, 12);
        pos += TAR_BLOCK;
        bool match = strnlen((const char*)hdr, TAR_NAME_SIZE) == name_len && memcmp(hdr, name, name_len) == 0;
        if (match) {
            if (size > length - pos) return false;  // runs past the end of the archive
            uint8_t* data = (uint8_t*)kmem_new(size, "kfs_open");
            if (!data) return false;
            if (kfs_seek(archive, (int64_t)pos, SEEK_SET) != 0 || kfs_read(data, 1, size, archive) != size) {
                kmem_free(data);
                return false;
            }
            rec->type = KFS_FILE_MEMORY;
            rec->data = data;
            rec->owns_data = 1;
            rec->pos = 0;
            rec->size = size;
            return true;
        }
        if (size > UINT64_MAX - TAR_BLOCK) return false;
        uint64_t skip = (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;  // data padded to whole blocks
        if (skip > length - pos) return false;
        pos += skip;
        if (kfs_seek(archive, (int64_t)pos, SEEK_SET) != 0) return false;
    }
}

// "vfs" + handle + ":/" + member: the member of an archive open in that handle.
static bool open_archive_member(const char* real_path, kfs_fd self, kfs_file* rec, bool* is_vfs) {
    *is_vfs = false;
    if (strlen(real_path) < 6 || strncmp(real_path, "vfs", 3) != 0) return false;
    const char* sep = strstr(real_path, ":/");
    if (!sep) return false;
    char num[13];
    const char* colon = strchr(real_path, ':');
    size_t n = (size_t)(colon - (real_path + 3));
    if (n > 12) n = 12;
    memcpy(num, real_path + 3, n);
    num[n] = 0;
    kfs_fd archive = (kfs_fd)string_to_int(num);
    kfs_file* arc = get_file(archive);
    if (!arc || archive == self) return false;
    *is_vfs = true;
    return read_tar_member(archive, sep + 2, rec);
}

static bool is_shared(const char* virtual_path) {
    return strncmp(virtual_path, "3:/", 3) == 0;
}

static kfs_fd open_path(const char* virtual_path, const char* mode, bool regular_only) {
    int slot;
    kfs_file* rec = virtual_path ? new_slot_record(&slot) : nullptr;
    if (!rec) return 0;
    bool is_vfs = false;
    rec->real_path = kfs_make_filename(virtual_path, 1);
    if (!rec->real_path) return fail_open(slot);
    if (open_archive_member(rec->real_path, (kfs_fd)slot + 1, rec, &is_vfs)) return (kfs_fd)slot + 1;
    if (is_vfs) return fail_open(slot);  // a valid archive without the member
    rec->f = open_disk_file(rec->real_path, mode, is_shared(virtual_path) ? virtual_path + 3 : nullptr, regular_only);
    return rec->f ? (kfs_fd)slot + 1 : fail_open(slot);
}

kfs_fd kfs_open(const char* virtual_path, const char* mode) {
    return open_path(virtual_path, mode, false);
}

kfs_fd kfs_open_regular(const char* virtual_path) {
    return open_path(virtual_path, "rb", true);
}

kfs_fd kfs_open_at(int dir, const char* name, const char* mode) {
    int flags;
    char fd_mode[3];
    if (!name || !mode || !mode_to_flags(mode, &flags, fd_mode)) {
        errno = EINVAL;
        return 0;
    }
    int slot;
    kfs_file* rec = new_slot_record(&slot);
    if (!rec) return 0;
    int fd = openat(dir, name, flags | O_NOFOLLOW, 0666);
    rec->f = fd >= 0 ? fdopen(fd, fd_mode) : nullptr;
    if (rec->f) return (kfs_fd)slot + 1;
    if (fd >= 0) close(fd);
    return fail_open(slot);
}

// Creates a new file of this process on a disk ("1:/" or "3:/"): the disk, prefix, "_" pid
// "_" a random part and suffix, exclusively (no link followed, no file of anyone else
// opened), for writing; its virtual path goes to vpath. 0 with errno when none was made.
static kfs_fd open_unique(const char* disk, const char* prefix, const char* suffix, char* vpath, size_t vpath_size) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < SCRATCH_ATTEMPTS; attempt++) {
        // The process id keeps two programs apart; the random part makes a name that was
        // taken beforehand (by anyone) only cost another attempt.
        uint32_t salt = 0;
        if (getrandom(&salt, sizeof(salt), GRND_NONBLOCK) != (ssize_t)sizeof(salt)) salt = (uint32_t)ktime_get_ms();
        uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
        int len = snprintf(vpath, vpath_size, "%s%s_%d_%x%08x%s", disk, prefix, (int)getpid(), n, salt, suffix);
        if (len < 0 || (size_t)len >= vpath_size) {
            errno = ENAMETOOLONG;
            return 0;
        }
        kfs_fd fd = kfs_open(vpath, "wbx");  // created here or not at all; no link followed
        if (fd || errno != EEXIST) return fd;
    }
    return 0;
}

kfs_fd kfs_open_scratch(const char* prefix, const char* suffix, char* vpath, size_t vpath_size) {
    if (!prefix || !suffix || !vpath || vpath_size == 0) return 0;
    vpath[0] = 0;
    kfs_fd fd = open_unique("3:/", prefix, suffix, vpath, vpath_size);
    if (fd) return fd;
    klog_printf("kfs_open_scratch(): can't create a scratch file %s: %s\n", vpath, strerror(errno));
    vpath[0] = 0;
    return 0;
}

kfs_fd kfs_open_in_memory(void* block, uint64_t size) {
    kfs_file* rec = new_record();
    if (!rec) return 0;
    rec->type = KFS_FILE_MEMORY;
    rec->data = block;
    rec->size = size;
    int slot = take_slot(rec);
    if (slot < 0) {
        kmem_free(rec);
        return 0;
    }
    return (kfs_fd)slot + 1;
}

void* kfs_get_data(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    return rec && rec->type == KFS_FILE_MEMORY ? rec->data : nullptr;
}

int kfs_close(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return 0;
    if (is_std_stream(rec)) return fflush(rec->f);  // the process's streams stay open
    return close_slot((int)fd - 1);
}

// [SECTION] Reading, writing and moving (memory files take no lock: loaders' inner loops)

void kfs_rewind(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return;
    if (rec->type == KFS_FILE_MEMORY) rec->pos = 0;
    else if (rec->f) rewind(rec->f);
}

int kfs_getc(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return -1;
    if (rec->type == KFS_FILE_MEMORY) {
        if (rec->pos >= rec->size) return -1;
        return ((const uint8_t*)rec->data)[rec->pos++];
    }
    return rec->f ? fgetc(rec->f) : -1;
}

uint64_t kfs_tell(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return 0;
    if (rec->type == KFS_FILE_MEMORY) return rec->pos;
    off_t p = rec->f ? ftello(rec->f) : -1;
    return p < 0 ? 0 : (uint64_t)p;
}

int kfs_seek(kfs_fd fd, int64_t offset, int whence) {
    kfs_file* rec = get_file(fd);
    if (!rec) return -1;
    if (rec->type == KFS_FILE_DISK) return rec->f ? fseeko(rec->f, (off_t)offset, whence) : -1;
    // Any position is accepted; unsigned arithmetic wraps where a signed sum could overflow.
    switch (whence) {
    case SEEK_SET: rec->pos = (uint64_t)offset; return 0;
    case SEEK_CUR: rec->pos += (uint64_t)offset; return 0;
    case SEEK_END: rec->pos = rec->size + (uint64_t)offset; return 0;
    default:       return -1;
    }
}

int kfs_eof(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return 0;
    if (rec->type == KFS_FILE_MEMORY) return rec->pos >= rec->size ? 1 : 0;
    return rec->f ? feof(rec->f) : 0;
}

uint64_t kfs_read(void* buffer, uint64_t item_size, uint64_t count, kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec || item_size == 0 || count == 0) return 0;
    if (rec->type == KFS_FILE_DISK) return rec->f ? fread(buffer, item_size, count, rec->f) : 0;
    if (rec->pos >= rec->size) return 0;
    uint64_t want;
    if (!mul_u64(item_size, count, &want)) want = UINT64_MAX;
    uint64_t n = rec->size - rec->pos;
    if (n > want) n = want;
    memcpy(buffer, (const uint8_t*)rec->data + rec->pos, n);
    rec->pos += n;
    return n / item_size;
}

// Makes room for the bytes [pos, pos + bytes) of a memory file and returns false when it
// cannot; a gap left by a seek beyond the end reads as zeros.
static bool grow_memory_file(kfs_file* rec, uint64_t bytes) {
    if (bytes > UINT64_MAX - rec->pos) return false;
    uint64_t new_end = rec->pos + bytes;
    if (new_end <= rec->size) return true;
    if (kmem_get_size(rec->data) < new_end) {
        if (new_end > UINT64_MAX - MEM_GROW_SLACK) return false;
        void* p = kmem_resize(rec->data, new_end + MEM_GROW_SLACK);
        if (!p) return false;
        rec->data = p;
    }
    if (rec->pos > rec->size) memset((uint8_t*)rec->data + rec->size, 0, rec->pos - rec->size);
    rec->size = new_end;
    return true;
}

uint64_t kfs_write(const void* data, uint64_t item_size, uint64_t count, kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec || item_size == 0 || count == 0) return 0;
    if (rec->type == KFS_FILE_DISK) {
        if (!rec->f) return 0;
        uint64_t r = fwrite(data, item_size, count, rec->f);
        if (r < count) {
            klog_printf("fwrite( %d, %d, %d ) error: %s\n", (int)item_size, (int)count, (int)fd - 1, strerror(errno));
        }
        return r;
    }
    uint64_t bytes;
    if (!mul_u64(item_size, count, &bytes) || !grow_memory_file(rec, bytes)) return 0;
    memcpy((uint8_t*)rec->data + rec->pos, data, bytes);
    rec->pos += bytes;
    return count;
}

uint64_t kfs_stored_size(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return 0;
    if (rec->type == KFS_FILE_MEMORY) return rec->size;
    if (!rec->f) return 0;
    // The bytes a full disk refused would be tried again by the next seek or the close:
    // they are dropped, so what the file holds stays what the disk took.
    if (fflush(rec->f) != 0) __fpurge(rec->f);
    struct stat st;
    return fstat(fileno(rec->f), &st) == 0 && st.st_size > 0 ? (uint64_t)st.st_size : 0;
}

int kfs_truncate(kfs_fd fd, uint64_t size) {
    kfs_file* rec = get_file(fd);
    if (!rec) return -1;
    if (rec->type == KFS_FILE_MEMORY) {
        if (size > rec->size) return -1;
        rec->size = size;
        rec->pos = std::min(rec->pos, size);
        return 0;
    }
    if (!rec->f || fflush(rec->f) != 0) return -1;
    return ftruncate(fileno(rec->f), (off_t)size);
}

int kfs_set_write_buffer(kfs_fd fd, uint64_t bytes) {
    kfs_file* rec = get_file(fd);
    if (!rec || rec->type != KFS_FILE_DISK || !rec->f || rec->data || is_std_stream(rec)) return -1;
    void* buf = kmem_new(bytes, "kfs_set_write_buffer");
    if (!buf) return -1;
    if (setvbuf(rec->f, (char*)buf, _IOFBF, (size_t)bytes) != 0) {
        kmem_free(buf);
        return -1;
    }
    rec->data = buf;  // freed by the close, after the stream's last flush
    rec->owns_data = 1;
    return 0;
}

int kfs_error(kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    return rec && rec->type == KFS_FILE_DISK && rec->f && ferror(rec->f) ? 1 : 0;
}

int kfs_putc(int byte, kfs_fd fd) {
    kfs_file* rec = get_file(fd);
    if (!rec) return -1;
    if (rec->type == KFS_FILE_DISK) return rec->f ? fputc(byte, rec->f) : -1;
    if (!grow_memory_file(rec, 1)) return -1;
    ((uint8_t*)rec->data)[rec->pos++] = (uint8_t)byte;
    return (uint8_t)byte;
}

// [SECTION] Files by path

// A path as a folder and a name in it, for the *at calls: on "3:/" the folder reached by
// the walk that follows no link (as kfs_open does), elsewhere the real path from the
// current directory.
struct path_at {
    int   dir;   // AT_FDCWD or an open folder (closed by path_at_free)
    char* name;  // kmem
};

static bool path_at_make(const char* virtual_path, path_at* at) {
    at->dir = AT_FDCWD;
    at->name = nullptr;
    if (!virtual_path) return false;
    if (!is_shared(virtual_path)) {
        at->name = kfs_make_filename(virtual_path, 1);
        return at->name != nullptr;
    }
    at->name = (char*)kmem_new(NAME_MAX + 1, "kfs_path_at");
    if (!at->name) return false;
    int dir = kfs_open_parent_nofollow(TEMP_DIR, virtual_path + 3, at->name, NAME_MAX + 1);
    if (dir < 0) return false;
    at->dir = dir;
    if (at->name[0]) return true;
    errno = EISDIR;  // the disk's folder itself
    return false;
}

static void path_at_free(path_at* at) {
    if (at->dir != AT_FDCWD) close(at->dir);
    kmem_free(at->name);
}

int kfs_remove_file(const char* virtual_path) {
    path_at at;
    int r = -1;
    if (path_at_make(virtual_path, &at)) {
        // As remove(3): a file or link, else an empty folder.
        r = unlinkat(at.dir, at.name, 0);
        if (r != 0 && errno == EISDIR) r = unlinkat(at.dir, at.name, AT_REMOVEDIR);
    }
    path_at_free(&at);
    return r;
}

int kfs_rename(const char* old_path, const char* new_path) {
    path_at from, to;
    bool ok = path_at_make(old_path, &from);
    ok = path_at_make(new_path, &to) && ok;
    int r = ok ? renameat(from.dir, from.name, to.dir, to.name) : -1;
    path_at_free(&from);
    path_at_free(&to);
    return r;
}

// Errors of renameat2 with a flag that say the file system or the kernel has no such rename
// (EPERM: a sandbox that filters the call; a real refusal comes back from the plain rename).
static bool no_rename_flag(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

// Errors of linkat that say the file system makes no hard link (EPERM also stands for a link
// to a folder or to another user's file; the plain rename serves those alike).
static bool no_hard_link(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

// Moves a name to a free name only. Without RENAME_NOREPLACE a hard link, made only under a
// free name, and the old name's removal do it; without hard links too, a check that the name
// is free and a plain rename: a file made at the name between the two would be replaced, the
// one race left, and only on such file systems.
static int rename_new_at(const path_at* from, const path_at* to) {
    if (renameat2(from->dir, from->name, to->dir, to->name, RENAME_NOREPLACE) == 0) return 0;
    if (!no_rename_flag(errno)) return -1;
    if (linkat(from->dir, from->name, to->dir, to->name, 0) == 0) {
        if (unlinkat(from->dir, from->name, 0) == 0) return 0;
        int err = errno;
        unlinkat(to->dir, to->name, 0);  // the link just made, so the name is not in two places
        errno = err;
        return -1;
    }
    if (!no_hard_link(errno)) return -1;
    struct stat st;
    if (fstatat(to->dir, to->name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return renameat(from->dir, from->name, to->dir, to->name);
}

int kfs_rename_new(const char* old_path, const char* new_path) {
    path_at from, to;
    bool ok = path_at_make(old_path, &from);
    ok = path_at_make(new_path, &to) && ok;
    int r = ok ? rename_new_at(&from, &to) : -1;
    int err = errno;
    path_at_free(&from);
    path_at_free(&to);
    errno = err;
    return r;
}

int kfs_mkdir(const char* virtual_path, unsigned int mode) {
    char* real = kfs_make_filename(virtual_path, 1);
    if (!real) return -1;
    int r = mkdir(real, (mode_t)mode);
    kmem_free(real);
    return r;
}

uint64_t kfs_get_file_size(const char* virtual_path) {
    char* real = kfs_make_filename(virtual_path, 1);
    if (!real) return 0;
    struct stat st;
    bool found = stat(real, &st) == 0;
    kmem_free(real);
    if (found && st.st_size > 0) return (uint64_t)st.st_size;
    // A FIFO, socket or device has no size to measure, and opening one may wait.
    if (found && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        return 0;
    // Archive members and files without a status size: open and measure.
    kfs_fd fd = kfs_open(virtual_path, "rb");
    if (!fd) return 0;
    kfs_seek(fd, 0, SEEK_END);
    uint64_t size = kfs_tell(fd);
    kfs_close(fd);
    return size;
}

// True when both virtual paths name one existing file (a copy onto itself would empty it).
static bool same_file(const char* a, const char* b) {
    char* ra = kfs_make_filename(a, 1);
    char* rb = kfs_make_filename(b, 1);
    struct stat sa, sb;
    bool same = ra && rb && stat(ra, &sa) == 0 && stat(rb, &sb) == 0 && sa.st_dev == sb.st_dev &&
                sa.st_ino == sb.st_ino;
    kmem_free(ra);
    kmem_free(rb);
    return same;
}

int kfs_copy_file(const char* dest, const char* source) {
    if (!source || !dest || same_file(dest, source)) return -1;
    kfs_fd in = kfs_open_regular(source);  // a folder or a FIFO fails here, before any destination
    kfs_safe_file sf;
    kfs_fd out = in ? kfs_safe_open(dest, &sf) : 0;
    void* block = out ? kmem_new(COPY_BLOCK_SIZE, "kfs_copy_file") : nullptr;
    bool ok = block != nullptr;
    while (ok) {
        uint64_t n = kfs_read(block, 1, COPY_BLOCK_SIZE, in);
        if (n == 0) break;
        ok = kfs_write(block, 1, n, out) == n;  // a full disk is a failed copy
    }
    kmem_free(block);
    if (kfs_error(in)) ok = false;  // a read error is not the end of the file
    // The destination appears only whole: a failed copy removes its temporary file.
    if (out && kfs_safe_close(&sf, ok) != 0) ok = false;
    kfs_close(in);
    return ok ? 0 : -1;
}

// Whether the name holds a regular file of exactly size bytes equal to data. What is no
// regular file there (a link, a FIFO, a device) holds nothing and is never opened: reading a
// FIFO would wait for a writer.
static bool holds_bytes(const char* path, const void* data, uint64_t size) {
    char* real = kfs_make_filename(path, 1);
    struct stat st;
    bool regular = real && lstat(real, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == size;
    kmem_free(real);
    kfs_fd f = regular ? kfs_open_regular(path) : 0;  // whatever took its place since is not waited on
    if (!f) return false;
    uint8_t  buf[256];
    uint64_t at = 0;
    bool     same = true;
    while (same) {
        uint64_t n = kfs_read(buf, 1, sizeof(buf), f);
        if (n == 0) break;
        same = n <= size - at && memcmp(buf, (const uint8_t*)data + at, n) == 0;
        at += n;
    }
    kfs_close(f);
    return same && at == size;
}

int kfs_save_file(const char* virtual_path, const void* data, uint64_t size) {
    if (!virtual_path || (size && !data)) return -1;
    if (holds_bytes(virtual_path, data, size)) return 0;
    // The program's own files at fixed names: a link there (one unpacked into a folder can
    // name any file of the user) is replaced, and the file it names is never written.
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(virtual_path, &sf, KFS_SAFE_REPLACE_LINK);
    if (!f) return -1;
    bool ok = size == 0 || kfs_write(data, 1, size, f) == size;
    return kfs_safe_close(&sf, ok);
}

// [SECTION] Life of the layer

// Whether the working folder takes a new file: one of this process's own is made there and
// removed again, so no file of the user (or a link of any name) is opened, emptied or removed.
static bool work_folder_writable() {
    char vpath[KFS_SCRATCH_PATH_SIZE];
    kfs_fd fd = open_unique("1:/", ".brenix_write_test", "", vpath, sizeof(vpath));
    if (!fd) return false;
    kfs_close(fd);
    kfs_remove_file(vpath);
    return true;
}

static void put_std_stream(int slot, FILE* f) {
    kfs_file* rec = new_record();
    if (!rec) return;
    rec->type = KFS_FILE_DISK;
    rec->f = f;
    files[slot] = rec;
}

void kfs_global_init() {
    kfs_refresh_disks();
    memset(files, 0, sizeof(files));
    kmutex_init(&files_lock, 0);
    // Directories are taken afresh at every global init (the environment may differ).
    work_path_built = false;
    conf_path_built = false;
    work_is_conf = false;  // the test below writes where "1:/" maps first, the working folder
    work_is_conf = !work_folder_writable();
    put_std_stream(STD_SLOT_STDIN, stdin);
    put_std_stream(STD_SLOT_STDOUT, stdout);
    put_std_stream(STD_SLOT_STDERR, stderr);
    kfs_get_work_path();
    kfs_get_conf_path();
}

void kfs_global_deinit() {
    kmutex_destroy(&files_lock);
    for (int slot : {STD_SLOT_STDIN, STD_SLOT_STDOUT, STD_SLOT_STDERR}) {
        kmem_free(files[slot]);
        files[slot] = nullptr;
    }
}
