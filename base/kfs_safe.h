// base/kfs_safe.h: writing a file whole or not at all, through a temporary file beside it.
// Code: kfs_safe.cpp; handles and paths: kfs.h.
#pragma once
#include "base/kfs.h"

// A file written under a temporary name beside its target and renamed over it by
// kfs_safe_close, so a failed or interrupted save never leaves a truncated file. The
// check, the temporary file and the rename are all made in one folder opened at the start
// (on "3:/" reached without following a link).
struct kfs_safe_file {
    char*  target;  // kmem: real path written in the end (a link's target), for messages
    char*  name;    // kmem: the target's name in dir
    char*  temp;    // kmem: the temporary file's name in dir; NULL when written in place
    int    dir;     // descriptor of the target's folder, -1 none
    kfs_fd f;       // open for writing until kfs_safe_close
};
// What kfs_safe_open does with a link at the target's name.
enum kfs_safe_link : uint8_t {
    KFS_SAFE_FOLLOW_LINK = 0,  // the file it names is written (projects, modules, copies)
    KFS_SAFE_REPLACE_LINK,     // the link itself is replaced, its file never written (the
                               // profile, lists and every other file of the program's own at
                               // a fixed name, which a link in the work folder could aim)
};
// Opens the temporary file ("wb" semantics); the handle, or 0 with nothing left (the
// caller logs). A FIFO, socket or device at the name is written in place with
// KFS_SAFE_FOLLOW_LINK and refused (errno ENXIO) with KFS_SAFE_REPLACE_LINK.
kfs_fd kfs_safe_open(const char* path, kfs_safe_file* sf, kfs_safe_link link = KFS_SAFE_FOLLOW_LINK);
// Closes the handle; when ok and the close succeeded, flushes the file to the disk and
// renames it over the target, else removes it. 0 when the target now holds the new file.
int    kfs_safe_close(kfs_safe_file* sf, bool ok);
