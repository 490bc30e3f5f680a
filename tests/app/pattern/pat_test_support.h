// tests/app/pattern/pat_test_support.h: the application in process (windowless device, SDL's dummy
// audio) with the pattern editor's records in place: the pane's own when it exists, else
// records of the test linked into the main window with a real "V Scroll" scrollbar, so the
// editor's calls (cursor, selection, key slots) read and write what the pane would.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "app/brenix_main.h"
#include "app/pattern/pat_editor.h"
#include "app/app_run_support.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_transport.h"
#include "widgets/scrollbar.h"
#include "wm/wm_window.h"

struct pat_run : app_run_one {
    std::unique_ptr<pat_editor_data> own_ed;
    std::unique_ptr<pat_table_data>  own_td;

    explicit pat_run(const std::string& profile = "nowin 1\n") : app_run_one({}, profile) {
        brenix_main_data* d = data();
        if (!d) return;
        if (!d->pat_table_data) {
            own_ed = std::make_unique<pat_editor_data>();
            own_td = std::make_unique<pat_table_data>();
            memset(own_ed.get(), 0, sizeof(pat_editor_data));
            memset(own_td.get(), 0, sizeof(pat_table_data));
            own_ed->win = own_ed->main_win = d->win;
            own_ed->main = d;
            own_ed->vscroll = new_window("V Scroll", 0, 0, 16, 100, 0, d->win, scrollbar_handler, get());
            own_td->win = d->win;
            own_td->main = d;
            own_td->columns = 14;
            memset(own_td->field_width, 2, sizeof(own_td->field_width));
            d->pat_editor_data = own_ed.get();
            d->pat_table_data = own_td.get();
        }
        resize(4, 64);
    }
    ~pat_run() {
        if (own_td) {
            data()->pat_editor_data = nullptr;
            data()->pat_table_data = nullptr;
        }
        end();
    }
    brenix_main_data* d() { return data(); }
    pat_editor_data* ed() { return (pat_editor_data*)data()->pat_editor_data; }
    pat_table_data* td() { return (pat_table_data*)data()->pat_table_data; }
    int pat() { return get_pat_num(main_win()); }
    brenix_pattern* pattern() { return brenix_get_pattern(pat(), engine()); }
    void resize(int tracks, int lines) {
        brenix_pattern_set_number_of_tracks(pat(), tracks, engine());
        brenix_pattern_set_number_of_lines(pat(), lines, 0, engine());
    }
    brenix_note& cell(int track, int line) {
        brenix_pattern* p = pattern();
        return p->data[(size_t)line * (size_t)p->data_xsize + (size_t)track];
    }
    void clear() {
        brenix_pattern* p = pattern();
        memset(p->data, 0, (size_t)p->data_xsize * (size_t)p->data_ysize * sizeof(brenix_note));
    }
    void cursor(int track, int column, int line) { set_cursor_position2(main_win(), pat(), track, column, line); }
    int cursor_line() {
        int l = -1;
        get_cursor_position(main_win(), nullptr, nullptr, &l);
        return l;
    }
    // Tracks x1..x2 inclusive, lines y1..y2 exclusive, as the table keeps them.
    void select(int x1, int y1, int x2, int y2) {
        td()->sel_x1 = x1, td()->sel_y1 = y1, td()->sel_x2 = x2, td()->sel_y2 = y2;
    }
};

inline brenix_note note_of(int note, int vel = 0, int mod = 0, int ctl = 0, int effect = 0, int value = 0) {
    brenix_note n = {};
    n.note = (uint8_t)note;
    n.vel = (uint8_t)vel;
    n.mod = (uint16_t)mod;
    n.ctl = (uint8_t)ctl;
    n.effect = (uint8_t)effect;
    n.ctl_val = (uint16_t)value;
    return n;
}

inline bool same(const brenix_note& a, const brenix_note& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// One event of the key-event ring as the tests compare them.
struct key_sent {
    int  note;
    bool down;
    bool operator==(const key_sent& o) const { return note == o.note && down == o.down; }
};
inline std::ostream& operator<<(std::ostream& os, const key_sent& s) { return os << s.note << (s.down ? " down" : " up"); }

// What the key ring holds since the last call; the test has stopped the sound slot
// (brenix_engine_suspend), so nothing else reads it.
inline std::vector<key_sent> drain_keys(brenix_engine* e) {
    std::vector<key_sent> out;
    brenix_key_ring* kr = e->keys;
    for (; kr->rp != kr->wp; kr->rp = (kr->rp + 1) % BRENIX_KEY_RING_SIZE)
        out.push_back({kr->events[kr->rp].note, (kr->events[kr->rp].flags & BRENIX_KEY_DOWN) != 0});
    return out;
}
