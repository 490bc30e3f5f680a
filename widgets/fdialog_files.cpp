// widgets/fdialog_files.cpp: what the file dialog knows of names and files: the mask's
// extension, the properties file (current disk, each disk's folder and line), the recent
// lists, the folder listing with its sizes, and free names for pasted files. The window:
// fdialog.cpp; record: fdialog.h.
//
// Properties file: the current disk's name and 0; then per disk its name and 0, its folder
// and 0 (a lone 0 for none), and its selected line as an i32, little-endian. It is read as
// input: every name and folder is bounded, and a record the file's end cuts off is dropped.
#include "widgets/fdialog.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/kbytes.h"
#include "base/kfs.h"
#include "base/kfs_find.h"
#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "widgets/list.h"

constexpr int      FREE_NAME_TRIES = 1000;  // "_" added at most this often before a paste gives up
constexpr uint64_t PROPS_MAX_BYTES = (FDIALOG_PROPS_TEXT + 1) * (2 * (uint64_t)FDIALOG_DISKS + 1) + 4 * FDIALOG_DISKS;

// [SECTION] Helpers

char* fdialog_join(std::initializer_list<const char*> parts) {
    size_t size = 1;
    for (const char* p : parts) size += p ? strlen(p) : 0;
    char* text = (char*)kmem_new(size, "fdialog");
    if (!text) return nullptr;
    char* end = text;
    for (const char* p : parts) {
        size_t n = p ? strlen(p) : 0;
        if (n) memcpy(end, p, n);
        end += n;
    }
    *end = 0;
    return text;
}

static char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// [SECTION] Names

// Is ext one of the mask's entries (A-Z of ext compared lower-cased)?
static bool ext_in_mask(const char* ext, const char* mask) {
    size_t len = strlen(ext);
    for (const char* entry = mask;;) {
        const char* end = strchr(entry, '/');
        size_t      n = end ? (size_t)(end - entry) : strlen(entry);
        bool        same = n == len && n > 0;
        for (size_t i = 0; same && i < n; i++) same = lower_ascii(ext[i]) == entry[i];
        if (same) return true;
        if (!end) return false;
        entry = end + 1;
    }
}

char* fdialog_fix_name(const char* name, const char* mask) {
    if (!name) name = "";
    if (!mask || !mask[0]) return kmem_strdup(name);
    const char* dot = strrchr(name, '.');
    if (dot && ext_in_mask(dot + 1, mask)) return kmem_strdup(name);
    const char* slash = strchr(mask, '/');
    size_t      n = slash ? (size_t)(slash - mask) : strlen(mask);
    char        first[256];
    if (n >= sizeof(first)) n = sizeof(first) - 1;
    memcpy(first, mask, n);
    first[n] = 0;
    return fdialog_join({name, ".", first});
}

char* fdialog_make_props_filename(const char* id, const char* suffix) {
    return fdialog_join({"2:/", id, suffix});
}

char* fdialog_make_path(const fdialog_data* d, const char* name) {
    const char* dir = d->disk >= 0 && d->disk < FDIALOG_DISKS ? d->dirs[d->disk] : nullptr;
    return fdialog_join({kfs_get_disk_name(d->disk), dir, name});
}

bool fdialog_path_exists(const char* path) {
    char* real = kfs_make_filename(path, 1);
    struct stat st;
    bool exists = real && lstat(real, &st) == 0;
    kmem_free(real);
    return exists;
}

char* fdialog_free_name(const char* dir, const char* name) {
    char* target = fdialog_join({dir, name});
    for (int i = 0; target && fdialog_path_exists(target); i++) {
        if (i == FREE_NAME_TRIES) {
            kmem_free(target);
            return nullptr;
        }
        // "_" before the extension of the name part (a leading "." starts no extension).
        const char* base = target + strlen(dir);
        const char* dot = strrchr(base, '.');
        size_t      at = dot && dot != base ? (size_t)(dot - target) : strlen(target);
        char        saved = target[at];
        target[at] = 0;
        char* longer = fdialog_join({target, "_"});
        target[at] = saved;
        char* next = longer ? fdialog_join({longer, target + at}) : nullptr;
        kmem_free(longer);
        kmem_free(target);
        target = next;
    }
    return target;
}

// [SECTION] Current folder

void fdialog_set_current_dir(fdialog_data* d, const char* path) {
    char* real = kfs_make_filename(path, 1);
    if (!real) return;
    int disk = kfs_find_disk(real);
    if (disk < 0 || disk >= FDIALOG_DISKS) {
        klog_printf("Can't get disk number from: %s\n", real);
        kmem_free(real);
        return;
    }
    const char* p = real;
    if (p[0] == ':') {
        p++;
    } else {
        for (int i = 1; i <= 4 && p[i - 1] && p[i - 1] != '/'; i++) {
            if (p[i] == ':') {  // a disk name of up to four characters
                p += i + 1;
                break;
            }
        }
    }
    if (p[0] == '/') p++;
    size_t n = strlen(p);
    char*  dir = nullptr;
    if (n > 0) dir = p[n - 1] == '/' ? kmem_strdup(p) : fdialog_join({p, "/"});
    kmem_free(real);
    if (n > 0 && !dir) return;
    kmem_free(d->dirs[disk]);
    d->dirs[disk] = dir;
    d->disk = disk;
}

// [SECTION] Properties file

// Disk number of an exact disk name, -1 when no disk has it.
static int disk_by_name(const char* name) {
    for (int i = 0; i < kfs_get_disk_count() && i < FDIALOG_DISKS; i++)
        if (strcmp(kfs_get_disk_name(i), name) == 0) return i;
    return -1;
}

// The next 0-terminated text at *pos, at most FDIALOG_PROPS_TEXT bytes before its 0; null
// when the file ends or the text is longer (the rest of the file is then not trusted).
static const char* take_text(const char* buf, uint64_t len, uint64_t* pos) {
    uint64_t limit = len - *pos < FDIALOG_PROPS_TEXT + 1 ? len - *pos : FDIALOG_PROPS_TEXT + 1;
    const char* start = buf + *pos;
    const char* zero = (const char*)memchr(start, 0, limit);
    if (!zero) return nullptr;
    *pos += (uint64_t)(zero - start) + 1;
    return start;
}

// The folder of a record: none when empty, else an owned copy ending with "/".
static char* props_dir(const char* text) {
    size_t n = strlen(text);
    if (n == 0) return nullptr;
    return text[n - 1] == '/' ? kmem_strdup(text) : fdialog_join({text, "/"});
}

static int parse_props(fdialog_data* d, const char* buf, uint64_t len) {
    uint64_t    pos = 0;
    const char* current = take_text(buf, len, &pos);
    if (!current) return -1;
    int disk = disk_by_name(current);
    if (disk >= 0) d->disk = disk;
    for (int r = 0; r < FDIALOG_DISKS && pos < len; r++) {
        const char* name = take_text(buf, len, &pos);
        const char* dir = name ? take_text(buf, len, &pos) : nullptr;
        if (!dir || len - pos < 4) return -1;  // a record cut off by the end is dropped
        int32_t line = (int32_t)kbytes_get_le32((const uint8_t*)buf + pos);
        pos += 4;
        int n = disk_by_name(name);
        if (n < 0) continue;
        kmem_free(d->dirs[n]);
        d->dirs[n] = props_dir(dir);
        d->lines[n] = line < -1 ? -1 : line;
    }
    return 0;
}

int fdialog_load_props(fdialog_data* d) {
    if (!d->props_path) return -1;
    uint64_t size = kfs_get_file_size(d->props_path);
    if (size == 0) return -1;
    if (size > PROPS_MAX_BYTES) size = PROPS_MAX_BYTES;  // no more records than disks fit in it
    kfs_fd f = kfs_open(d->props_path, "rb");
    char*  buf = f ? (char*)kmem_new(size, "fdialog_load_props") : nullptr;
    uint64_t got = buf ? kfs_read(buf, 1, size, f) : 0;
    int rv = got > 0 ? parse_props(d, buf, got) : -1;
    kmem_free(buf);
    if (f) kfs_close(f);
    return rv;
}

int fdialog_save_props(const fdialog_data* d) {
    if (!d->props_path) return -1;
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(d->props_path, &sf, KFS_SAFE_REPLACE_LINK);
    if (!f) {
        klog_printf("fdialog: can't write %s\n", d->props_path);
        return -1;
    }
    const char* current = kfs_get_disk_name(d->disk);
    bool ok = kfs_write(current, 1, strlen(current) + 1, f) == strlen(current) + 1;
    for (int i = 0; ok && i < kfs_get_disk_count() && i < FDIALOG_DISKS; i++) {
        const char* name = kfs_get_disk_name(i);
        const char* dir = d->dirs[i] ? d->dirs[i] : "";
        int32_t     at = d->lines[i];
        // A folder longer than the reader's field would make it refuse the whole file: the
        // disk is remembered as a fresh one instead.
        if (strlen(dir) > (size_t)FDIALOG_PROPS_TEXT) {
            klog_printf("fdialog: a folder of %zu bytes is too long to remember\n", strlen(dir));
            dir = "";
            at = -1;
        }
        uint8_t line[4];
        kbytes_put_le32(line, (uint32_t)at);
        ok = kfs_write(name, 1, strlen(name) + 1, f) == strlen(name) + 1 &&
             kfs_write(dir, 1, strlen(dir) + 1, f) == strlen(dir) + 1 && kfs_write(line, 1, 4, f) == 4;
    }
    return kfs_safe_close(&sf, ok);
}

// [SECTION] Recent lists

// Writes a recent list to its file; an empty list has no file.
static void write_recent(klist_data* list, const char* list_path) {
    if (klist_get_items_num(list) == 0)
        kfs_remove_file(list_path);
    else if (klist_save(list_path, list) != 0)
        klog_printf("fdialog: can't write %s\n", list_path);
}

void fdialog_add_recent(klist_data* list, const char* item, int max, const char* list_path) {
    if (!item || !item[0]) return;
    int found = -1;
    for (uint32_t i = 0; i < klist_get_items_num(list) && found < 0; i++)
        if (strcmp(klist_get_item(i, list), item) == 0) found = (int)i;
    if (found < 0) found = klist_add_item(item, 0, list);
    if (found < 0) return;
    klist_move_item((uint32_t)found, 0, list);
    while ((int)klist_get_items_num(list) > (max > 0 ? max : 0)) klist_delete_item(klist_get_items_num(list) - 1, list);
    if (list_path) write_recent(list, list_path);
}

void fdialog_forget_recent(const char* props, const char* path) {
    char* list_path = fdialog_make_props_filename(props ? props : "", "_recent_files");
    char* vpath = path ? kfs_make_filename(path, 0) : nullptr;
    klist_data list;
    klist_init(&list);
    if (list_path && vpath && klist_load(list_path, &list) == 0) {
        uint32_t n = klist_get_items_num(&list);
        for (uint32_t i = n; i-- > 0;)
            if (strcmp(klist_get_item(i, &list), vpath) == 0) klist_delete_item(i, &list);
        if (klist_get_items_num(&list) != n) write_recent(&list, list_path);
    }
    klist_deinit(&list);
    kmem_free(vpath);
    kmem_free(list_path);
}

// [SECTION] Listing

void fdialog_size_text(char* buf, int buf_size, const char* name, uint64_t size) {
    const char* unit = "B";
    uint64_t    v = size;
    if (size > (1ull << 30)) {
        unit = "G";
        v = size >> 30;
    } else if (size > (1ull << 20)) {
        unit = "M";
        v = size >> 20;
    } else if (size > 1024) {
        unit = "K";
        v = size >> 10;
    }
    snprintf(buf, (size_t)buf_size, "%s\t%" PRIu64 "%s", name, v, unit);
}

void fdialog_list_dir(fdialog_data* d) {
    klist_data* items = list_get_items(d->file_list);
    if (!items) return;
    klist_clear(items);
    items->selected = -1;
    items->scroll = 0;
    char* dir = fdialog_make_path(d, nullptr);
    if (!dir) return;
    kfs_find_struct* fs = (kfs_find_struct*)kmem_new(sizeof(kfs_find_struct), "fdialog_list_dir");
    char* item = (char*)kmem_new(sizeof(fs->name) + 32, "fdialog_list_dir");
    if (fs && item) {
        memset(fs, 0, sizeof(*fs));
        fs->flags = KFS_FIND_FLAG_GET_SIZE;
        fs->start_path = dir;
        fs->mask = d->mask;
        for (int more = kfs_find_first(fs); more; more = kfs_find_next(fs)) {
            const char* name = fs->name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0) || !d->show_hidden)) continue;
            if (fs->type == KFS_FIND_TYPE_DIR) {
                klist_add_item(name, 1, items);
            } else {
                fdialog_size_text(item, (int)kmem_get_size(item), name, fs->size);
                klist_add_item(item, 0, items);
            }
        }
        kfs_find_close(fs);
    }
    kmem_free(item);
    kmem_free(fs);
    kmem_free(dir);
    klist_sort(items);
    list_select_item(d->file_list, d->lines[d->disk], true);
}
