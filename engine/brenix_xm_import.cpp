// engine/brenix_xm_import.cpp: XM and MOD import. Stand-in until the import is built: no
// file gives a song.
#include "engine/brenix_xm_import.h"

#include "base/klog.h"

xm_song* xm_new_song(kfs_fd) {
    klog_printf("xm_new_song(): XM and MOD import is not available yet\n");
    return nullptr;
}

void xm_remove_song(xm_song*) {}

int brenix_import_xm_song(xm_song*, uint32_t, brenix_engine*) { return -1; }
