// base/kfs.h: virtual disks ("1:/" work, "2:/" configuration, "3:/" temporary) and file
// handles that read and write disk files or memory files alike. Scans, removal and the
// file-type detector: kfs_find.h.
#pragma once
#include <cstdint>
#include <cstdio>

typedef uint32_t kfs_fd;  // 1-256, 0 = none; 254/255/256 are stderr/stdout/stdin

constexpr int KFS_MAX_FILES    = 256;
constexpr int KFS_FILE_DISK    = 0;
constexpr int KFS_FILE_MEMORY  = 1;
constexpr kfs_fd KFS_STDERR    = 254;
constexpr kfs_fd KFS_STDOUT    = 255;
constexpr kfs_fd KFS_STDIN     = 256;
constexpr size_t KFS_SCRATCH_PATH_SIZE = 128;  // a scratch file's path with a short prefix

// One open handle; a tracked block.
struct kfs_file {
    char*    real_path;  // owned; NULL for memory files and the standard streams
    FILE*    f;          // NULL for memory files
    uint32_t type;       // KFS_FILE_DISK or KFS_FILE_MEMORY
    void*    data;       // the memory file's block; a disk file's stream buffer, when given one
    uint8_t  owns_data;  // 1: closing frees the block (archive members)
    uint64_t pos;        // memory files: read/write position
    uint64_t size;       // memory files: bytes of valid content (<= block size)
};

void kfs_global_init();
void kfs_global_deinit();
// Application name that names the configuration directory ("Brenix" until set); the
// engine main sets it from the application's info record before kfs_global_init.
void kfs_set_app_name(const char* name);

// Paths (new blocks are freed by the caller with kmem_free).
char*       kfs_make_filename(const char* path, int to_real);
const char* kfs_get_work_path();
const char* kfs_get_conf_path();
char*       kfs_get_filename_path(const char* path);
const char* kfs_get_filename_without_dir(const char* path);
int         kfs_get_disk_count();
const char* kfs_get_disk_name(int n);
int         kfs_find_disk(const char* path);
void        kfs_refresh_disks();

// Handles.
// Opens a disk file with a C mode ("rb", "wb", "ab", "r+b", ...), or the member of a TAR
// archive open in handle N as a memory file ("vfs" N ":/" name). On "3:/" (shared /tmp) no
// symbolic link below "/tmp/" is followed, on the way or at the name, ".." is refused, and a
// file of another user is refused. Returns 0 on failure.
kfs_fd   kfs_open(const char* virtual_path, const char* mode);
// Opens a regular file for reading ("rb") as kfs_open does, without waiting on what the path
// names: a folder fails with EISDIR, a FIFO, socket or device with ENXIO (opened without
// waiting and closed unread), anything else as kfs_open. For files read whole, such as songs.
kfs_fd   kfs_open_regular(const char* virtual_path);
// Opens name inside the open folder dir (a descriptor the caller reached the folder by) with
// a C mode, following no link at the name. Returns 0 on failure, with errno.
kfs_fd   kfs_open_at(int dir, const char* name, const char* mode);
// Creates a scratch file of this process on the shared disk, "3:/" prefix "_" pid "_" a
// random part and suffix, exclusively (O_CREAT | O_EXCL, no link followed), and opens it for
// writing ("wb"); its virtual path goes to vpath. Two programs never share one. Returns 0
// (logged) when no name could be made; the caller closes the handle and removes the file
// with kfs_remove_file once done.
kfs_fd   kfs_open_scratch(const char* prefix, const char* suffix, char* vpath, size_t vpath_size);
kfs_fd   kfs_open_in_memory(void* block, uint64_t size);
void*    kfs_get_data(kfs_fd fd);
int      kfs_close(kfs_fd fd);
void     kfs_rewind(kfs_fd fd);
int      kfs_getc(kfs_fd fd);
uint64_t kfs_tell(kfs_fd fd);
int      kfs_seek(kfs_fd fd, int64_t offset, int whence);
int      kfs_eof(kfs_fd fd);
uint64_t kfs_read(void* buffer, uint64_t item_size, uint64_t count, kfs_fd fd);
uint64_t kfs_write(const void* data, uint64_t item_size, uint64_t count, kfs_fd fd);
int      kfs_putc(int byte, kfs_fd fd);
// The bytes the file holds on the disk (a memory file: its size), not the position a tell
// gives: pending bytes are written first, and those the disk refused (a full disk) are
// dropped, never written later. 0 when unknown.
uint64_t kfs_stored_size(kfs_fd fd);
// Cuts the file to size bytes (a memory file only shrinks); 0 or -1.
int      kfs_truncate(kfs_fd fd, uint64_t size);
// A stream buffer of bytes for a disk file just opened, before its first read or write (a
// file written in many small pieces then reaches the system in few); 0 or -1.
int      kfs_set_write_buffer(kfs_fd fd, uint64_t bytes);
// 1 once a write to the disk file failed (a full disk), else 0.
int      kfs_error(kfs_fd fd);

// Files by path. On "3:/" the folder is reached as kfs_open reaches it, following no link.
int      kfs_remove_file(const char* virtual_path);
int      kfs_rename(const char* old_path, const char* new_path);
// As kfs_rename, but never over an existing file: -1 with errno EEXIST when new_path exists.
// Works on file systems without RENAME_NOREPLACE or hard links too (there a file made at
// new_path at the same moment could still be replaced).
int      kfs_rename_new(const char* old_path, const char* new_path);
int      kfs_mkdir(const char* virtual_path, unsigned int mode);
// The file's size in bytes; 0 when it cannot be opened, and for a FIFO, socket or device
// (never opened: that could wait).
uint64_t kfs_get_file_size(const char* virtual_path);
// Copies the regular file source to dest through a temporary file beside dest, renamed over
// it only once whole (kfs_safe_open: a file there is replaced, a link there followed and
// kept). 0; -1 when it fails for any reason (a full disk, a read error, a source that is no
// regular file, dest naming source), with nothing left at dest and any file there as it was.
int      kfs_copy_file(const char* dest, const char* source);
// Makes the file hold exactly size bytes of data, for the program's own files at fixed names
// (settings): written whole or not at all through kfs_safe_open, a link at the name replaced
// and the file it names never written. A regular file that holds them already is not opened
// for writing (a settings file saved unchanged at every exit: rewriting a file costs a
// journaling file system a flush at its close). 0, or -1 when it cannot be written whole,
// with the file there as it was.
int      kfs_save_file(const char* virtual_path, const void* data, uint64_t size);

// Walks rel below the real folder root one component at a time, each opened relative to the
// one before with O_NOFOLLOW | O_DIRECTORY, so no symbolic link below root is followed (root
// itself is, as a disk's folder may be a link). "." and empty components are skipped, ".."
// is refused. Returns the descriptor of the folder holding the last component (the caller
// closes it) and copies that component into name (empty when rel names root); -1 with errno.
int      kfs_open_parent_nofollow(const char* root, const char* rel, char* name, size_t name_size);
