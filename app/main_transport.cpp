// app/main_transport.cpp: transport operations of the main window. The state lives in the
// song engine (playing, recording, looped pattern, line); the buttons only mirror it, and
// come back lit through the UI ring once the audio thread reports the change.
#include "app/main_transport.h"

#include <initializer_list>

#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "engine/brenix_record.h"
#include "engine/brenix_transport.h"
#include "widgets/button.h"
#include "wm/wm_event.h"
#include "wm/wm_window.h"

static brenix_engine* engine_of(wm_window* main_win, const char* caller) {
    brenix_main_data* d = check_brenix_win(main_win, caller);
    return d ? d->engine : nullptr;
}

// The audio thread writes the engine's playing, recording and looped-pattern fields; a relaxed
// atomic read gets a whole value without ordering it against other fields.
static int32_t load(const int32_t& v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

void main_play(wm_window* main_win) {
    if (brenix_engine* e = engine_of(main_win, "main_play")) brenix_toggle_play(e);
}

void main_stop(wm_window* main_win) {
    brenix_engine* e = engine_of(main_win, "main_stop");
    if (!e) return;
    brenix_stop(e);
    // The buttons are unlit at once but not drawn (redraw false).
    main_reset_buttons(main_win, false);
}

void main_play_from_beginning(wm_window* main_win) {
    if (brenix_engine* e = engine_of(main_win, "main_play_from_beginning")) brenix_play(0, 1, -1, e);
}

void main_play_pattern(wm_window* main_win) {
    if (brenix_engine* e = engine_of(main_win, "main_play_pattern")) brenix_play(0, 0, e->patn, e);
}

void main_play_from_pat_cursor(wm_window* main_win) {
    brenix_engine* e = engine_of(main_win, "main_play_from_pat_cursor");
    if (!e) return;
    int p = e->patn;
    // The current pattern must exist and appear in the sorted timeline list; otherwise nothing
    // plays.
    if (p < 0 || (uint32_t)p >= e->pats_count || !e->pats[p]) return;
    bool on_timeline = false;
    for (uint32_t i = 0; i < e->sorted_count; i++) on_timeline |= e->sorted[i] == p;
    if (!on_timeline) return;
    int line = 0;
    get_cursor_position(main_win, nullptr, nullptr, &line);
    brenix_play(e->pats_info[p].x + line, 1, -1, e);
}

void main_record(wm_window* main_win) {
    brenix_engine* e = engine_of(main_win, "main_record");
    if (!e) return;
    // Record toggles: while recording it stops as main_stop does, otherwise it starts recording.
    if (load(e->recording)) {
        brenix_stop(e);
        main_reset_buttons(main_win, false);
    } else {
        brenix_record_start(e);
    }
}

void main_go_to_beginning(wm_window* main_win) {
    if (brenix_engine* e = engine_of(main_win, "main_go_to_beginning")) brenix_set_position(0, -1, e);
}

void main_stop_timeline(wm_window* main_win) {
    brenix_engine* e = engine_of(main_win, "main_stop_timeline");
    // Does nothing unless the engine is playing.
    if (!e || !load(e->playing)) return;
    brenix_stop(e);
    main_reset_buttons(main_win, false);
}

static void set_lit(wm_window* b, bool lit) {
    if (!b) return;
    uint16_t f = button_get_flags(b);
    // A lit button uses its own colour: the PARENT_COLOR flag is cleared to light it and set to
    // unlight it.
    button_set_flags(b, lit ? (uint16_t)(f & ~BUTTON_FLAG_PARENT_COLOR) : (uint16_t)(f | BUTTON_FLAG_PARENT_COLOR));
}

void main_reset_buttons(wm_window* main_win, bool redraw) {
    brenix_main_data* d = check_brenix_win(main_win, "main_reset_buttons");
    if (!d) return;
    set_lit(d->play2_button, false);
    set_lit(d->play3_button, false);
    set_lit(d->rec_button, false);
    if (!redraw) return;
    brenix_engine* e = d->engine;
    if (e && load(e->playing)) {
        // A looped pattern (looped_pat 0 or more) lights Play3, plain playback Play2; recording
        // lights Rec on top of either.
        bool loop = load(e->looped_pat) >= 0;
        set_lit(loop ? d->play3_button : d->play2_button, true);
    }
    if (e && load(e->recording)) set_lit(d->rec_button, true);
    window_manager* wm = main_win->wm;
    for (wm_window* b : {d->rec_button, d->play2_button, d->play3_button})
        if (b) draw_window(b, wm);
}

int main_transport_action(int action, wm_window* main_win) {
    switch (action) {
    case 0:
        // Action 0 posts a quit event to the window manager rather than exiting here.
        send_event(nullptr, WM_EVT_QUIT, 0, 0, 0, 0, 0, 1024, main_win->wm);
        return 1;
    case 1: main_play(main_win); return 1;
    case 2: main_stop(main_win); return 1;
    case 3: main_play_from_beginning(main_win); return 1;
    case 4: main_play_pattern(main_win); return 1;
    case 5: main_play_from_pat_cursor(main_win); return 1;
    case 6: main_record(main_win); return 1;
    case 7: main_go_to_beginning(main_win); return 1;
    default: return 0;
    }
}
