// base/kfs_find.h: directory scans with an extension mask, removal of files and trees,
// removal of the support files, and the file-type detector. Handles and paths: kfs.h.
#pragma once
#include <cstdint>
#include <dirent.h>

constexpr uint32_t KFS_FIND_FLAG_GET_SIZE = 0x1;
constexpr uint32_t KFS_FIND_TYPE_FILE     = 0;
constexpr uint32_t KFS_FIND_TYPE_DIR      = 1;

// State of one scan; the caller sets flags, start_path and mask, then calls kfs_find_first.
struct kfs_find_struct {
    uint32_t       flags;           // KFS_FIND_FLAG_
    const char*    start_path;      // virtual directory ending with "/"; owned real copy after first
    const char*    mask;            // extensions separated by "/", lower case; NULL = every file
    char           name[4096];      // current entry
    uint32_t       type;            // KFS_FIND_TYPE_
    uint64_t       size;            // current file's size with KFS_FIND_FLAG_GET_SIZE
    DIR*           dir;             // open system directory
    struct dirent* entry;           // its current entry
    char           real_dir[2048];  // real path of the start directory ("./" for an empty one)
};

enum {
    KFS_FILE_FMT_UNKNOWN = 0,
    KFS_FILE_FMT_WAVE,
    KFS_FILE_FMT_AIFF,
    KFS_FILE_FMT_OGG,
    KFS_FILE_FMT_MP3,
    KFS_FILE_FMT_FLAC,
    KFS_FILE_FMT_MIDI,
    KFS_FILE_FMT_PROJECT,
    KFS_FILE_FMT_MODULE,
    KFS_FILE_FMT_XM,
    KFS_FILE_FMT_MOD,
    KFS_FILE_FMT_JPEG,
    KFS_FILE_FMT_PNG,
    KFS_FILE_FMT_GIF,
    KFS_FILE_FMT_AVI,
    KFS_FILE_FMT_MP4,
    KFS_FILE_FMT_ZIP,
    KFS_FILE_FMT_CONTAINER,
};

int  kfs_match_mask(const char* name, const char* mask);
int  kfs_find_first(kfs_find_struct* fs);
int  kfs_find_next(kfs_find_struct* fs);
void kfs_find_close(kfs_find_struct* fs);

// Removes a file, link or whole folder tree; 0, or -1 when refused (a disk root or a folder
// above one, a ".." climbing out of the disk) or failed. Nothing outside the disk named
// ("1:/".."3:/"; a real path: the deepest disk folder holding it, else "/") is touched: no
// symbolic link below that folder is followed, on the way or inside the tree.
int  kfs_remove(const char* path);
// Removes the files of "2:/" that begin with prefix or ".kalmir_", except those that begin
// with one of the keep prefixes (a list ended by NULL; NULL keeps none).
void kfs_remove_support_files(const char* prefix, const char* const* keep = nullptr);
// The format code of a file by its first bytes (and a MOD tag at 1080), from a path (opened
// as kfs_open_regular does: a folder, FIFO or device is KFS_FILE_FMT_UNKNOWN at once) or from
// an open handle, moved to its start before and after.
int  kfs_get_file_format(const char* path, uint32_t fd);
// 1 when the 4 bytes (a file's at 1080) are one of the MOD tags the detector knows ("M.K.",
// "M!K!", "FLT4", "8CHN", "OCTA", "CD81" and a few more), else 0.
int  kfs_is_mod_tag(const uint8_t tag[4]);
