// modules/sampler/sampler_record.cpp: recording into a sample. The render copies input
// frames into a ring of 65536 frames (sampler_handler.cpp, capture); the writer thread here
// moves them into a temporary file of floats every 20 ms; the user-interface thread starts,
// shows the time and at the stop turns the file into a sample (or a new instrument).
//
// The ring has one writer per position: the render advances rec_write_pos, the writer
// thread rec_read_pos, each publishing with release and reading the other with acquire.
// The stop holds the module mutex (the render skips the module meanwhile), lets the writer
// save what is left and joins it before the ring is freed and the file closed.
#include "modules/sampler/sampler_record.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/brenix_text.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kthread.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_window.h"
#include "msynth/msynth.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "wm/wm_event.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

constexpr uint32_t RING_MASK = SAMPLER_REC_RING_FRAMES - 1;
constexpr int      WRITER_PAUSE_MS = 20;
constexpr int      TIMER_MS = 333;

// [SECTION] Writer thread

// Logs the frames the render dropped since the last report (the ring was full).
static void report_loss(sampler_window_data* w, const sampler_data* d) {
    uint32_t lost = __atomic_load_n(&d->rec_lost, __ATOMIC_RELAXED);
    if (lost == w->rec_lost_reported) return;
    klog_printf("Sample recording: %u frames lost, the file was not written fast enough\n",
                lost - w->rec_lost_reported);
    w->rec_lost_reported = lost;
}

// Writes the frames from the read position up to the write position or the ring's end.
// A short write advances by the whole frames written; a partly written frame is completed
// or cut back, so the file always holds whole frames. 1 = wrote, 0 = nothing, -1 = failed.
static int write_pass(sampler_window_data* w, sampler_data* d) {
    uint32_t wpos = __atomic_load_n(&d->rec_write_pos, __ATOMIC_ACQUIRE);
    uint32_t rpos = d->rec_read_pos;
    if (!w->rec_file || !d->rec_buf || rpos == wpos) return 0;
    uint32_t ch = d->rec_channels == 1 ? 1 : 2;
    uint64_t fb = ch * sizeof(float);
    uint32_t n = rpos < wpos ? wpos - rpos : SAMPLER_REC_RING_FRAMES - rpos;
    const uint8_t* src = (const uint8_t*)(d->rec_buf + (uint64_t)rpos * ch);
    uint64_t done = kfs_write(src, 1, n * fb, w->rec_file);
    uint64_t whole = done / fb, part = done % fb;
    if (part) {
        uint64_t more = kfs_write(src + done, 1, fb - part, w->rec_file);
        if (part + more == fb) whole++;
        else kfs_seek(w->rec_file, -(int64_t)(part + more), SEEK_CUR);
    }
    if (whole) __atomic_store_n(&d->rec_read_pos, (rpos + (uint32_t)whole) & RING_MASK, __ATOMIC_RELEASE);
    if (whole < n) {
        klog_printf("Sample recording error: can't write to file\n");
        return -1;
    }
    return 1;
}

void sampler_rec_writer(void* user_data) {
    sampler_window_data* w = (sampler_window_data*)user_data;
    sampler_data* d = w->sampler;
    for (;;) {
        // Read before the pass: once the stop is asked, the render captures no more, so a
        // pass that finds the ring empty (or a disk that refuses) ends the thread.
        bool stopping = __atomic_load_n(&w->rec_stop, __ATOMIC_ACQUIRE) != 0;
        int r = write_pass(w, d);
        report_loss(w, d);
        if (r > 0) continue;
        if (stopping) return;
        ktime_sleep(WRITER_PAUSE_MS);
    }
}

// [SECTION] Start and stop

static void redraw_button(sampler_window_data* w, window_manager* wm) {
    if (wm && w->record_button && w->window && w->window->parent) draw_window(w->record_button, wm);
}

static void set_button_color(sampler_window_data* w, bool red, window_manager* wm) {
    if (wm && w->record_button) w->record_button->color = red ? wm->red : wm->button_color;
}

// True when some input link names a module of the net.
static bool has_input(const msynth_module* m, const msynth_net* net) {
    for (int32_t i = 0; i < m->input_links_num; i++)
        if (m->input_links[i] >= 0 && (uint32_t)m->input_links[i] < net->mods_num) return true;
    return false;
}

// Asks the net for PLAY and STOP (or stops asking). The render reads module flags while it
// runs, so they change under the engine's lock (taken without the module mutex held).
static void set_transport_flags(sampler_window_data* w, uint32_t flags) {
    constexpr uint32_t both = MSYNTH_FLAG_GET_PLAY_COMMANDS | MSYNTH_FLAG_GET_STOP_COMMANDS;
    brenix_engine* e = w->net->host;
    if (e) brenix_engine_lock(e);
    msynth_set_flags((uint32_t)w->module, flags, both, w->net);
    if (e) brenix_engine_unlock(e);
}

static void rec_start(sampler_window_data* w, window_manager* wm) {
    sampler_data* d = w->sampler;
    msynth_net* net = w->net;
    uint32_t mod = (uint32_t)w->module;
    if (!has_input(&net->mods[mod], net) && wm) {
        wm_window* window = w->window;
        uint16_t id = window ? window->id : 0;
        int answer = dialog(nullptr, msynth_get_text(294), msynth_get_text(295), wm);
        if (window && !is_same_window(window, id)) return;  // the Sampler went while the dialog was open
        if (answer != 0) return;
    }
    sampler_options none{};
    const sampler_options* o = d->options ? d->options : &none;
    int ch = o->rec_mono ? 1 : 2;
    float* ring = (float*)kmem_new((uint64_t)SAMPLER_REC_RING_FRAMES * (uint64_t)ch * sizeof(float), "sampler_rec_startstop");
    if (!ring) return;
    // A name of this recording alone: Samplers of one number in nested engines or in two
    // programs share the folder.
    char prefix[48];
    snprintf(prefix, sizeof(prefix), "sampler_%d_recording", w->module);
    kfs_fd f = kfs_open_scratch(prefix, "", w->rec_path, sizeof(w->rec_path));
    if (!f) {
        kmem_free(ring);
        return;
    }
    kmutex* mx = msynth_get_module_mutex(mod, net);
    int err = mx ? kmutex_lock(mx) : -1;
    if (err) {
        klog_printf("rec_handler: mutex lock error %d\n", err);
        kmem_free(ring);
        kfs_close(f);
        kfs_remove_file(w->rec_path);
        w->rec_path[0] = 0;
        return;
    }
    d->rec_channels = ch;
    d->rec_play_started = d->rec_stop_requested = 0;
    d->rec_reduced_rate = o->rec_reduced_rate;
    d->rec_16bit = o->rec_16bit;
    d->rec_write_pos = d->rec_read_pos = 0;
    d->rec_frames = 0;
    d->rec_lost = 0;
    d->rec_skip = 0;
    w->rec_lost_reported = 0;
    w->rec_file = f;
    w->rec_stop = 0;
    d->rec_buf = ring;  // from here the render captures (once the mutex is free)
    if (kthread_create(&w->rec_thread, sampler_rec_writer, w, 0) != 0) {
        d->rec_buf = nullptr;
        kmutex_unlock(mx);
        kmem_free(ring);
        kfs_close(f);
        w->rec_file = 0;
        kfs_remove_file(w->rec_path);
        w->rec_path[0] = 0;
        return;
    }
    if (wm) w->rec_timer = add_timer(sampler_rec_timer, w, TIMER_MS, wm);
    w->rec_count = 0;
    set_button_color(w, true, wm);
    redraw_button(w, wm);
    kmutex_unlock(mx);
    // After the fields are set: a PLAY that arrives from now on starts the capture.
    set_transport_flags(w, (o->rec_on_play ? (uint32_t)MSYNTH_FLAG_GET_PLAY_COMMANDS : 0u) |
                               (o->rec_stop_on_stop ? (uint32_t)MSYNTH_FLAG_GET_STOP_COMMANDS : 0u));
}

// The file's frames into a sample of the slot the sample editor selected, else a new
// instrument under the name files have always stored.
static void rec_import(sampler_window_data* w, uint64_t frames, window_manager* wm) {
    sampler_data* d = w->sampler;
    msynth_net* net = w->net;
    int ch = d->rec_channels == 1 ? 1 : 2;
    int bits = d->rec_16bit ? 16 : 32;
    int rate = d->rec_reduced_rate ? net->sample_rate / 2 : net->sample_rate;
    uint64_t values = frames * (uint64_t)ch;
    char name[48];
    snprintf(name, sizeof(name), "3:/sampler_%d_recording", w->module);
    int slot = sampler_window_selected_slot(w);
    void* smp = sampler_new_sample(name, w->module, values * (uint64_t)(bits / 8), bits, ch, rate, net, slot);
    msynth_count_change(w->module, net);  // made or not, the slot changed
    if (!smp) {
        klog_printf("Rec. error: can't create a new sample\nNot enough memory or file IO error");
        return;
    }
    if (wm) show_status_message(brenix_get_string(113), 1, wm);
    kfs_fd f = kfs_open(w->rec_path, "rb");
    if (f) {
        if (bits == 16) {
            int16_t* out = (int16_t*)smp;
            float buf[4096];
            for (uint64_t i = 0; i < values;) {
                uint64_t got = kfs_read(buf, sizeof(float), std::min<uint64_t>(4096, values - i), f);
                if (!got) break;
                for (uint64_t k = 0; k < got; k++) out[i + k] = sampler_rec_to_s16(buf[k]);
                i += got;
            }
        } else {
            kfs_read(smp, sizeof(float), values, f);
        }
        kfs_close(f);
    }
    if (wm) hide_status_message(wm);
}

static void rec_stop(sampler_window_data* w, int discard, window_manager* wm) {
    sampler_data* d = w->sampler;
    msynth_net* net = w->net;
    uint32_t mod = (uint32_t)w->module;
    kmutex* mx = msynth_get_module_mutex(mod, net);
    int err = mx ? kmutex_lock(mx) : -1;
    if (err) {
        klog_printf("rec_handler: mutex lock error %d\n", err);
        return;
    }
    // The engine's lock is not taken inside the module mutex: flags first, then the rest.
    kmutex_unlock(mx);
    set_transport_flags(w, 0);
    kmutex_lock(mx);
    d->rec_play_started = d->rec_stop_requested = 0;
    if (wm) remove_timer(w->rec_timer, wm);
    w->rec_timer = -1;
    set_button_color(w, false, wm);
    if (w->record_button) button_set_text(w->record_button, nullptr);
    net->mods[mod].display_label = nullptr;
    // The render skips the module while the mutex is held: the writer saves what the ring
    // still holds, then ends; only then go the ring and the file.
    __atomic_store_n(&w->rec_stop, 1, __ATOMIC_RELEASE);
    kthread_destroy(&w->rec_thread, INT_MAX);
    kthread_clean(&w->rec_thread);
    kmem_free(d->rec_buf);
    d->rec_buf = nullptr;
    kfs_close(w->rec_file);
    w->rec_file = 0;
    redraw_button(w, wm);
    uint64_t frames = kfs_get_file_size(w->rec_path) / ((d->rec_channels == 1 ? 1 : 2) * sizeof(float));
    if (frames && !(discard & 1)) rec_import(w, frames, wm);
    kfs_remove_file(w->rec_path);
    w->rec_path[0] = 0;
    kmutex_unlock(mx);
}

int sampler_rec_startstop(sampler_window_data* data, int discard, window_manager* wm) {
    if (!data || !data->sampler || data->module < 0 || !data->net) return 0;
    if (data->sampler->rec_buf) rec_stop(data, discard, wm);
    else rec_start(data, wm);
    return 0;
}

int sampler_rec_button_handler(void* user_data, wm_window*, window_manager* wm) {
    return sampler_rec_startstop((sampler_window_data*)user_data, 0, wm);
}

void sampler_rec_timer(void* user_data, wm_timer*, window_manager* wm) {
    sampler_window_data* w = (sampler_window_data*)user_data;
    sampler_data* d = w->sampler;
    if (!d) return;
    if (d->rec_buf && d->options && d->options->rec_stop_on_stop &&
        __atomic_load_n(&d->rec_stop_requested, __ATOMIC_RELAXED)) {
        sampler_rec_startstop(w, 0, wm);
        return;
    }
    int32_t frames = __atomic_load_n(&d->rec_frames, __ATOMIC_RELAXED);
    if (frames) {
        int secs = frames / std::max(w->net->sample_rate, 1);
        snprintf(w->rec_time_text, sizeof(w->rec_time_text), "%d:%d", secs / 60, secs % 60);
        if (w->record_button) button_set_text(w->record_button, w->rec_time_text);
        w->net->mods[w->module].display_label = w->rec_time_text;
        set_button_color(w, true, wm);
    } else {
        set_button_color(w, (w->rec_count & 1) != 0, wm);
    }
    w->rec_count++;
    redraw_button(w, wm);
}

// [SECTION] Options menu

int sampler_options_menu_handler(void* user_data, wm_window* win, window_manager* wm) {
    sampler_window_data* w = (sampler_window_data*)user_data;
    if (!w || !w->sampler || !w->sampler->options || !win) return 0;
    static constexpr int items[6][2] = {{288, 0}, {289, 4}, {290, 1}, {291, 2}, {292, 3}, {293, 5}};
    const uint8_t* bytes = (const uint8_t*)w->sampler->options;
    opt_menu* menu = opt_menu_new(win);
    for (const auto& item : items) opt_menu_add_text_item(menu, (uint32_t)item[0], bytes[item[1]] == 1);
    wm_window* window = w->window;
    uint16_t id = window ? window->id : 0;
    int chosen = opt_menu_show(menu);
    opt_menu_remove(menu);
    if (!is_same_window(window, id)) return 0;  // the Sampler went while the menu was open
    uint8_t* options = (uint8_t*)w->sampler->options;  // read again: a load may have replaced it
    if (chosen < 0 || chosen > 5 || !options) return 0;
    options[items[chosen][1]] = options[items[chosen][1]] ? 0 : 1;
    msynth_count_change(w->module, w->net);  // the options are saved with the module
    draw_window(window, wm);
    return 0;
}
