// app/net/module_preview.cpp: the "Load module" dialog's preview. A highlighted file is read
// and decoded first, without the engine's lock (a slow disk or a big sample must not stop
// the sound); the lock is then held only to add the temporary module, to link it into the
// Output module, and later to remove it. The decoded sample is stored under the module's
// own mutex. Declarations:
// module_preview.h.
#include "app/net/module_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/brenix_main.h"
#include "app/net/module_ctls.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/piano.h"
#include "app/net/sound_net.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/kthread.h"
#include "engine/brenix_module_file.h"
#include "modules/sampler/sampler_load.h"
#include "msynth/msynth_ctl.h"
#include "msynth/msynth_types.h"
#include "widgets/fdialog.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr uint32_t PREVIEW_FLAGS = MSYNTH_FLAG_PREVIEW | MSYNTH_FLAG_IGNORE_BSM;
constexpr int64_t  READ_PIECE = 1 << 20;

// [SECTION] Reading and making the module

void* module_preview_read_file(const char* path, uint64_t* size) {
    *size = 0;
    char* real = path ? kfs_make_filename(path, 1) : nullptr;
    if (!real) return nullptr;
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    int fd = open(real, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    kmem_free(real);
    if (fd < 0) return nullptr;
    struct stat st;
    uint8_t* data = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t room = (uint64_t)st.st_size + 1, got = 0;
        data = (uint8_t*)kmem_new(room, "module_preview_read_file");
        while (data) {
            if (got == room) {
                // The file grew since fstat: read on in pieces.
                uint8_t* more = (uint8_t*)kmem_resize(data, room + READ_PIECE);
                if (!more) break;
                data = more;
                room += READ_PIECE;
            }
            ssize_t n = read(fd, data + got, room - got);
            if (n <= 0) break;
            got += (uint64_t)n;
        }
        *size = got;
    }
    close(fd);
    return data;
}

static bool is_module_file(const void* data, uint64_t size) {
    return data && size >= 8 && !memcmp(data, "BSYN", 4);
}

// Adds the temporary Sampler under the engine's lock, then moves the decoded file into it
// under the module's own mutex only: the net renders a held module as silence, and the
// sample's blocks are made there (a big sample takes a while) without stopping the sound.
static int add_sampler(sampler_file* sf, bool loaded, brenix_engine* e) {
    msynth_net* net = e->net;
    brenix_engine_lock(e);
    int mod = msynth_add_module(-1, msynth_find_module_type("Sampler"), "<psmp>", PREVIEW_FLAGS, 0, 0, 0, e->bpm,
                                e->tpl, net);
    if (mod > 0) msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    brenix_engine_unlock(e);
    if (mod <= 0) return -1;
    kmutex* mx = loaded ? msynth_get_module_mutex((uint32_t)mod, net) : nullptr;
    if (mx && kmutex_lock(mx) == 0) {
        sampler_store_file(sf, mod, net, -1);
        kmutex_unlock(mx);
    }
    return mod;
}

static int load_module_file(const void* data, uint64_t size, brenix_engine* e) {
    kfs_fd f = kfs_open_in_memory((void*)data, size);
    if (!f) return -1;
    brenix_engine_lock(e);
    int mod = brenix_load_module_from_fd(-1, 0, 0, 0, f, 0, e);
    brenix_engine_unlock(e);
    kfs_close(f);
    return mod;
}

int module_preview_make(const void* data, uint64_t size, brenix_engine* e) {
    // Decoded here, before any lock: the Sampler's reader works on the bytes in memory.
    sampler_file sf;
    memset(&sf, 0, sizeof(sf));
    bool module_file = is_module_file(data, size);
    bool loaded = false;
    if (!module_file && data) {
        kfs_fd f = kfs_open_in_memory((void*)data, size);
        // No path: the external converter is not run for a preview.
        loaded = f && sampler_read_file(nullptr, f, -1, &sf) == 0;
        if (f) kfs_close(f);
    }
    int mod = module_file ? load_module_file(data, size, e) : -1;
    if (mod < 0) mod = add_sampler(&sf, loaded, e);
    sampler_file_free(&sf);
    if (mod <= 0) return -1;
    brenix_engine_lock(e);
    e->net->mods[mod].flags |= PREVIEW_FLAGS;
    module_preview_connect((uint32_t)mod, e->net);
    brenix_engine_unlock(e);
    return mod;
}

void module_preview_connect(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    msynth_toggle_link(0, mod, net);
    int channel = kprofile_get_int_value("midi_pc", -1, nullptr) + 1;
    m->midi_in_flags = (m->midi_in_flags & ~0x3Eu) | (((uint32_t)channel & 31) << 1);
    msynth_handle_midi_in_flags(mod, net);
}

// [SECTION] The preview in the dialog

static sound_net_data* net_view(brenix_main_data* d) { return (sound_net_data*)d->net_view_data; }

// The rebuild of the controllers and the screen after the selection changed.
static void refresh(brenix_main_data* d) {
    module_ctls_reinit(d->win, 0);
    window_manager* wm = d->win->wm;
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void remove_preview_module(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "remove_preview_module");
    sound_net_data* v = d ? net_view(d) : nullptr;
    if (!v || !d->engine || v->preview_module <= 0) return;
    brenix_engine* e = d->engine;
    brenix_engine_lock(e);
    msynth_module* m = msynth_get_module((uint32_t)v->preview_module, e->net);
    if (m && (m->flags & MSYNTH_FLAG_PREVIEW)) msynth_remove_module((uint32_t)v->preview_module, e->net);
    brenix_engine_unlock(e);
    v->preview_module = 0;
    e->lgen = v->preview_lgen;
    e->sels = v->preview_sels;
    refresh(d);
}

bool module_preview_exists(wm_window* main_win) {
    brenix_main_data* d = check_brenix_win(main_win, "module_preview_exists");
    sound_net_data* v = d ? net_view(d) : nullptr;
    return v && v->preview_module > 0;
}

static void preview_file(const char* path, brenix_main_data* d) {
    sound_net_data* v = net_view(d);
    if (!v) return;
    remove_preview_module(d->win);
    brenix_engine* e = d->engine;
    v->preview_sels = e->sels;
    v->preview_lgen = e->lgen;
    uint64_t size = 0;
    void* data = module_preview_read_file(path, &size);
    int mod = module_preview_make(data, size, e);
    kmem_free(data);
    if (mod > 0) {
        v->preview_module = mod;
        e->lgen = mod;
        e->sels = mod;
    }
    refresh(d);
}

static void open_pane(fdialog_preview_event* ev, brenix_main_data* d, window_manager* wm) {
    set_edit_state(d->win, 0);
    wm_window* pane = ev->win;
    if (pane->ysize <= 0) pane->ysize = (int16_t)(wm->button_ysize * 13 / 10 + wm->ui_space);
    piano_new_preview(pane, d->win, wm);
}

static void close_pane(fdialog_preview_event* ev, brenix_main_data* d, window_manager* wm) {
    remove_preview_module(d->win);
    wm_window* pane = ev->win;
    pane->ysize = 0;
    if (pane->children_count > 0) remove_window(pane->children[0], wm);
}

int module_preview_handler(fdialog_preview_event* ev, window_manager* wm) {
    brenix_main_data* d = check_brenix_win((wm_window*)ev->user_data, "module_preview_handler");
    if (!d || !d->engine) return 1;
    switch (ev->type) {
    case FDIALOG_PREVIEW_OPEN:  open_pane(ev, d, wm); break;
    case FDIALOG_PREVIEW_CLOSE: close_pane(ev, d, wm); break;
    case FDIALOG_PREVIEW_FILE:
        if (ev->path) preview_file(ev->path, d);
        break;
    default: break;
    }
    return 0;
}
