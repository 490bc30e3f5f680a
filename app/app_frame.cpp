// app/app_frame.cpp: what the main window shows of the running song, refreshed once per
// frame tick on the main thread, each part redrawn only where it changed. The UI ring has one
// writer (the audio thread) and this one reader, so it is read without a lock; levels and
// lines come from the render snapshots at the current tick time, so the meters show what is
// audible, not what was rendered last.
#include "app/app_frame.h"

#include "app/main_transport.h"
#include "app/pattern/pat_editor.h"
#include "app/net/module_ctls.h"
#include "app/brenix_main.h"
#include "app/net/sound_net.h"
#include "app/pattern/pat_note.h"
#include "app/pattern/piano.h"
#include "app/timeline/timeline.h"
#include "base/kring_buf.h"
#include "base/ktime.h"
#include "engine/brenix_render.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "wm/wm.h"
#include "wm/wm_event.h"
#include "wm/wm_layout.h"
#include "wm/wm_window.h"

constexpr uint32_t BLINK_MS = 500;
constexpr uint32_t MIDI_REPORT_MS = 1000;

static_assert(sizeof(brenix_ui_event) == APP_UI_RECORD_SIZE, "UI ring records are 20 bytes");

static uint32_t last_midi_report_ms = 0;

static void ui_transport(uint32_t code, brenix_main_data* d) {
    switch (code) {
    case BRENIX_UI_PLAY_STARTED:
        d->edit_mode = 0;  // edit mode off (the pattern editor shows it once it exists)
        main_reset_buttons(d->win, true);
        break;
    case BRENIX_UI_STOPPED:
    case BRENIX_UI_LOOP_LEFT:
        main_reset_buttons(d->win, true);
        break;
    case BRENIX_UI_CLEANED:
        pat_clear_key_slots(d->win);
        piano_clean(d->win);
        piano_redraw_all(d->win);
        break;
    default:
        break;
    }
}

// The ring's records, at most APP_UI_RECORDS_PER_FRAME: a flood waits for later frames.
static void drain_ui_ring(brenix_main_data* d, window_manager* wm) {
    kring_buf* ring = d->engine->ui_events;
    if (!ring) return;
    for (int n = 0; n < APP_UI_RECORDS_PER_FRAME && kring_buf_avail(ring) >= APP_UI_RECORD_SIZE; n++) {
        brenix_ui_event evt;
        if (kring_buf_read(ring, &evt, APP_UI_RECORD_SIZE) != APP_UI_RECORD_SIZE) break;
        kring_buf_next(ring, APP_UI_RECORD_SIZE);
        if (evt.kind == BRENIX_UI_KEY_EVENT) {
            handle_kbd_out_event(d->win, &evt.key);
        } else if (evt.kind == BRENIX_UI_TRANSPORT) {
            ui_transport(evt.transport, d);
        } else if (evt.kind == BRENIX_UI_WINDOW_EVENT) {
            send_event(nullptr, evt.win.type, 0, evt.win.x, evt.win.y, evt.win.key, 0, evt.win.pressure, wm);
        }
    }
}

static void refresh_meters(brenix_main_data* d, window_manager* wm) {
    if (!d->top_bar || !is_window_visible(d->top_bar)) return;
    brenix_engine* e = d->engine;
    uint32_t now = ktime_get_ticks();
    int l = (int)brenix_get_snapshot_value(BRENIX_SNAPSHOT_LEFT, now, e);
    int r = (int)brenix_get_snapshot_value(BRENIX_SNAPSHOT_RIGHT, now, e);
    int clip = __atomic_load_n(&e->clip_countdown, __ATOMIC_RELAXED);
    if (l || r || clip > 0) {
        main_draw_meters(d, l, r, wm);
    } else if (d->last_level_l || d->last_level_r) {
        main_draw_meters(d, 0, 0, wm);
    }
    d->last_level_l = l;
    d->last_level_r = r;
}

// True when line lies in pattern p's span on the timeline (p: get_pat_num, -1 for none).
static bool line_in_pattern(int32_t line, int p, const brenix_engine* e) {
    if (p < 0) return false;
    int64_t start = e->pats_info[p].x;
    return line >= start && line < start + e->pats[p]->lines;
}

// True when the audible line changed (the timeline shows it); *in_pattern when the old or
// the new line lies in the current pattern (the pattern editor shows it).
static bool refresh_line(brenix_main_data* d, bool* in_pattern) {
    brenix_engine* e = d->engine;
    d->audible_line = (int)(brenix_get_snapshot_value(BRENIX_SNAPSHOT_LINE, ktime_get_ticks(), e) / 32);
    if (d->audible_line == d->last_line) return false;
    int p = get_pat_num(d->win);
    *in_pattern = line_in_pattern(d->last_line, p, e) || line_in_pattern(d->audible_line, p, e);
    d->last_line = d->audible_line;
    d->follow = e->follow_play;
    return true;
}

// The selected module's controllers: values refreshed when its value counter moved, the
// window rebuilt when its controller set changed (both counters move on the audio thread).
static void refresh_ctls(brenix_main_data* d, window_manager* wm) {
    brenix_engine* e = d->engine;
    msynth_module* m = e->sels >= 0 ? msynth_get_module((uint32_t)e->sels, e->net) : nullptr;
    module_ctls_data* c = (module_ctls_data*)d->ctls_data;
    if (!m || !c) return;
    uint16_t values = __atomic_load_n(&m->change_counter, __ATOMIC_RELAXED);
    uint16_t set = __atomic_load_n(&m->ctls_set_counter, __ATOMIC_RELAXED);
    if (values == m->change_counter_seen && set == m->ctls_set_counter_seen) return;
    bool rebuild = set != m->ctls_set_counter_seen;
    m->change_counter_seen = values;
    m->ctls_set_counter_seen = set;
    module_ctls_reinit(d->win, rebuild ? 0 : 1);
    if (rebuild) recalc_regions(wm);
    draw_window(c->win, wm);
}

int app_frame_step(window_manager* wm) {
    wm_window* main_win = find_brenix_win(wm);
    brenix_main_data* d = main_win ? (brenix_main_data*)main_win->data : nullptr;
    if (!d || !d->engine || !d->engine->net) return 0;
    brenix_engine* e = d->engine;
    uint32_t ms = ktime_get_ms();
    drain_ui_ring(d, wm);
    kalmir_sound_apply_input_requests(d->ss);
    if (__atomic_load_n(&e->playing, __ATOMIC_RELAXED)) e->last_playing_time = ms;
    refresh_meters(d, wm);
    bool pattern_due = false;
    bool line_moved = refresh_line(d, &pattern_due), blink = false;
    timeline_editor_data* ed = (timeline_editor_data*)d->timeline_view_data;
    if (ms - d->last_blink_ms >= BLINK_MS) {
        d->last_blink_ms = ms;
        if (ed) {
            ed->blink_phase ^= 1;
            blink = true;
        }
        int minute = ktime_minutes();
        if (minute != d->last_minute && d->top_bar) {
            d->last_minute = minute;
            main_draw_clock(d, wm);
        }
    }
    if (ms - last_midi_report_ms >= MIDI_REPORT_MS) {
        last_midi_report_ms = ms;
        if (e->net->midi_client) kalmir_midi_client_report_drops(e->net->midi_client);
    }
    refresh_ctls(d, wm);
    sound_net_activity_redraw(main_win);
    bool grid_moved = e->grid_changes != d->grid_changes_shown;
    if (grid_moved) pattern_due = true;
    d->tpl_changes_shown = e->tempo_changes;
    d->grid_changes_shown = e->grid_changes;
    if (ed) timeline_frame_redraw(ed, grid_moved, line_moved, blink, wm);  // while it is shown
    // The table view itself: its containers draw nothing of the rows.
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    if (pattern_due && td && is_window_visible(td->win)) pat_table_redraw(main_win);
    return 1;
}
