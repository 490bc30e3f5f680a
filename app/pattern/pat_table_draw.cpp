// app/pattern/pat_table_draw.cpp: the table view's geometry (field widths, columns, line numbers,
// the cell under a point) and its drawing: line backgrounds, line numbers, the cells' fields,
// levels, cursor, selection, playing line, header, field hint and fades. Records: pat_editor.h;
// input: pat_table.cpp.
//
// draw: geometry -> scroll to cursor / follow playback -> scrollbars -> track colours above
//   the view -> rows (background, number, fields, cursor box, playing line) -> underline ->
//   selection -> header -> field hint -> bottom fade -> "Levels" -> corner shade
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_editor.h"
#include "engine/brenix_engine.h"
#include "msynth/msynth.h"
#include "widgets/scrollbar.h"
#include "widgets/widget.h"
#include "wm/wm_draw.h"
#include "wm/wm_font.h"
#include "wm/wm_image.h"
#include "wm/wm_window.h"

// draw_corner_shade shifts the glow image's pixel size by this to give its whole source rectangle.
constexpr int FIX_SHIFT = 11;  // wm_image_scaled source rectangles: 1/2048 pixel
static const char HEX[] = "0123456789ABCDEF";
// Indexed by (note - 1) % 12 in draw_cell, one character per semitone, with the octave digit taken
// from HEX by (note - 1) / 12.
static const char NOTE_LETTERS[] = "CcDdEFfGgAaB";
// One letter per field, in field order; draw_header repeats each letter once per character of that
// field's width over the cursor's track.
static const char FIELD_LETTERS[] = "NVMCEXY";

// Effects whose parameter is the whole XXYY.
static bool whole_parameter(int effect) {
    // A linear search over a short fixed list; the cast means only the low byte of effect is
    // compared.
    static constexpr uint8_t list[] = {0x01, 0x02, 0x03, 0x07, 0x09, 0x11, 0x12, 0x19, 0x1C, 0x1D,
                                       0x1F, 0x20, 0x21, 0x22, 0x24, 0x26, 0x28, 0x31, 0x32};
    return std::find(std::begin(list), std::end(list), (uint8_t)effect) != std::end(list);
}

// A widget_mix at weight 128, used for half-faded text, placeholders and the playing-line marks.
static uint32_t avg(uint32_t a, uint32_t b) { return widget_mix(a, b, 128); }

// [SECTION] Geometry

void pat_table_set_fields(pat_table_data* td) {
    // Engine or net may be absent; mods then counts as 0 and the module field keeps its minimum
    // width of 2.
    brenix_engine* e = td->main ? td->main->engine : nullptr;
    uint32_t mods = e && e->net ? e->net->mods_num : 0;
    // w counts the hex digits of mods_num, at most 8, by shifting 4 bits per step. Example: mods
    // 0x1A5 gives 0x1A, then 0x1, then 0, so w = 3; mods 5 leaves w at 1, widened to 2 below.
    int w = 1;
    while (w < 8 && (mods >> (4 * w)) != 0) w++;
    // With hide_columns the last four fields get width 0, so pat_column_field never maps a column
    // to them and draw_cell returns before drawing them.
    uint8_t extra = td->hide_columns ? 0 : 2;
    uint8_t widths[PAT_FIELDS] = {2, 2, (uint8_t)std::max(w, 2), extra, extra, extra, extra};
    memcpy(td->field_width, widths, sizeof(widths));
    int cols = 0;
    for (uint8_t f : widths) cols += f;
    td->columns = cols;
    // One spare character per track is the gap between tracks; draw_header draws each separator
    // half a character into it.
    td->track_xsize = (cols + 1) * td->char_xsize;
}

// Walks the cumulative field widths to find which field holds column and the offset inside it.
// Zero-width fields never match because their range is empty. Columns past the last field give
// PAT_FIELDS with pos 0, which draw_hint treats as no field. Example: widths 2,2,3 and column 5
// give field 2, pos 1.
int pat_column_field(const pat_table_data* td, int column, int* pos) {
    int start = 0;
    for (int f = 0; f < PAT_FIELDS; f++) {
        if (column >= start && column < start + td->field_width[f]) {
            if (pos) *pos = column - start;
            return f;
        }
        start += td->field_width[f];
    }
    if (pos) *pos = 0;
    return PAT_FIELDS;
}

// The sum of the widths of the fields before field; a field at or past PAT_FIELDS gives the whole
// track width.
int pat_field_column(const pat_table_data* td, int field) {
    int start = 0;
    for (int f = 0; f < field && f < PAT_FIELDS; f++) start += td->field_width[f];
    return start;
}

// The horizontal scrollbar's value is the first shown track; it is 0 while the editor or scrollbar
// does not exist.
static int first_track(const pat_table_data* td) {
    pat_editor_data* ed = (pat_editor_data*)td->main->pat_editor_data;
    return ed && ed->hscroll ? scrollbar_get_value(ed->hscroll) : 0;
}

// The vertical scrollbar's value is the cursor line, which every drawing step places at the middle
// row of the view, not at the top.
static int cursor_line(const pat_table_data* td) {
    pat_editor_data* ed = (pat_editor_data*)td->main->pat_editor_data;
    return ed && ed->vscroll ? scrollbar_get_value(ed->vscroll) : 0;
}

static brenix_pattern* table_pattern(const pat_table_data* td, int* num) {
    int n = get_pat_num(td->main->win);
    if (num) *num = n;
    return n >= 0 ? td->main->engine->pats[n] : nullptr;
}

// Turns a window point into a column index counted across all tracks (track * (columns + 1) +
// column) and a line. The line follows the centred layout: the cursor line plus the row under y,
// minus half the rows that fit. Returns 0 when there is no pattern or the sizes are not yet set.
int pat_table_cell_at(pat_table_data* td, int x, int y, int* column_index, int* line) {
    brenix_pattern* p = table_pattern(td, nullptr);
    if (!p || td->char_xsize <= 0 || td->line_ysize <= 0) return 0;
    int per = td->columns + 1;
    int dx = x - td->linenum_xsize;
    // Points left of the track area give -1 before the track offset is added, so they fall in the
    // gap column of the track before the first shown one.
    int c = (dx >= 0 ? dx / td->char_xsize : -1) + first_track(td) * per;
    int64_t l = (int64_t)cursor_line(td) + y / td->line_ysize - (td->win->ysize / td->line_ysize) / 2;
    // Division truncates toward zero, so y between -line_ysize and 0 would give row 0; the
    // decrement moves points above the view one line further up.
    if (y < 0) l--;
    *column_index = c;
    *line = (int)std::clamp<int64_t>(l, 0, std::max(p->lines - 1, 0));
    return 1;
}

// Decimal or hexadecimal digits of v (with a sign).
static int digits_of(int64_t v, bool hex) {
    int n = v < 0 ? 2 : 1;
    uint64_t u = v < 0 ? (uint64_t)(-v) : (uint64_t)v;
    for (uint64_t b = hex ? 16 : 10; u >= b; u /= b) n++;
    return n;
}

// Must run before place_view and the drawing, which read the character, line, track and number
// sizes; each size is at least 1 so the later divisions cannot divide by zero.
static void geometry(pat_table_data* td, brenix_pattern* p, window_manager* wm) {
    td->char_xsize = std::max(char_width(0x10, wm), 1);
    td->line_ysize = std::max(char_height(wm), 1);
    pat_table_set_fields(td);
    // The number column fits the last shown number plus a gap character. Example: offset 0 and 64
    // lines in decimal give 63, 2 digits, 3 characters.
    int64_t last = (int64_t)td->main->linenum_offset + (p ? p->lines : 1) - 1;
    int digits = digits_of(last, td->main->linenum_hex);
    td->linenum_xsize = (digits + 1) * td->char_xsize;
    int sx = wm->screen_xsize;
    // On narrow screens the number column is dropped and draw_line_number returns at once.
    if (sx <= 229 || (td->scale > 256 && sx <= 320)) td->linenum_xsize = 0;
}

// Counts only whole tracks right of the line numbers; pat_table_draw adds one more for the partly
// shown track.
static int visible_tracks(const pat_table_data* td) {
    return std::max((td->win->xsize - td->linenum_xsize) / std::max(td->track_xsize, 1), 0);
}

// Scroll to cursor and following playback, then the scrollbars' ranges.
static void place_view(pat_table_data* td, brenix_pattern* p, int pat, window_manager* wm) {
    pat_editor_data* ed = (pat_editor_data*)td->main->pat_editor_data;
    if (!ed || !ed->vscroll || !ed->hscroll) return;
    int rows = std::max(td->win->ysize / td->line_ysize, 1);
    int vis = visible_tracks(td);
    // After a relayout both bars are reset to position 0 with the current pattern's ranges before
    // their values are read below.
    if (td->relayout) {
        scrollbar_set_parameters(ed->vscroll, 0, std::max(p->lines - 1, 0), rows, 1, wm);
        scrollbar_set_parameters(ed->hscroll, 0, std::max(p->channels - vis, 0), vis, 1, wm);
        td->relayout = 0;
    }
    int line = scrollbar_get_value(ed->vscroll);
    // Values out of range for this pattern, as after switching to a shorter one, fall back to 0.
    if (line >= p->lines) line = 0;
    int first = scrollbar_get_value(ed->hscroll);
    if (first >= p->channels) first = 0;
    // A cursor outside the pattern's tracks moves to track 0, column 0, and asks for a scroll so
    // it comes into view.
    if (td->cursor_track >= p->channels || td->cursor_track < 0) {
        td->cursor_track = 0;
        td->cursor_column = 0;
        td->scroll_to_cursor = 1;
    }
    if (td->cursor_column >= td->columns) td->cursor_column = std::max(td->columns - 1, 0);
    if (td->scroll_to_cursor) {
        // The cursor's pixel x with the current first track. Left of the track area, the cursor's
        // track becomes first; past the right edge less one character, first moves right one track
        // at a time but never beyond the cursor's track.
        int x = td->linenum_xsize + (td->cursor_track - first) * td->track_xsize + td->cursor_column * td->char_xsize;
        if (x < td->linenum_xsize) first = td->cursor_track;
        while (x > td->win->xsize - td->char_xsize && first < td->cursor_track) {
            first++;
            x -= td->track_xsize;
        }
        td->scroll_to_cursor = 0;
    }
    brenix_engine* e = td->main->engine;
    int playing = __atomic_load_n(&e->playing, __ATOMIC_RELAXED);
    int looped = __atomic_load_n(&e->looped_pat, __ATOMIC_RELAXED);
    // Pattern play of this pattern, or the song with follow on: the cursor is the playing line.
    if (!td->main->edit_mode && playing && (looped == pat || (looped < 0 && td->main->follow))) {
        int l = td->main->audible_line - e->pats_info[pat].x;
        if (l >= 0 && l < p->lines) line = l;
    }
    // Written back every frame, carrying the corrected values and any playback follow.
    scrollbar_set_parameters(ed->vscroll, line, std::max(p->lines - 1, 0), rows, 1, wm);
    scrollbar_set_parameters(ed->hscroll, first, std::max(p->channels - vis, 0), vis, 1, wm);
    // The horizontal bar hides when every track fits; it is shown again only without touch
    // control, so under touch control it keeps its hidden state.
    if (vis >= p->channels)
        set_window_hidden(ed->hscroll);
    else if (!(wm->flags & WM_FLAG_TOUCHCONTROL))
        clear_window_hidden(ed->hscroll);
}

// [SECTION] Rows

struct row_ctx {
    pat_table_data* td;
    brenix_pattern* p;
    window_manager* wm;
    int             first;     // first visible track
    int             last;      // one past the last (partly) visible track
    // Lines per highlight; bar is a multiple of grid and both are at least 1, so the modulo tests
    // in line_background and draw_line_number are defined.
    int             grid;      // TGRD
    int             bar;       // TGRD x TGD2
    // Per-track state carried down the lines: colours_above seeds it for the first shown line and
    // draw_cell updates it row by row, so rows must be drawn top to bottom.
    uint32_t        track_color[32];
    uint8_t         note_on[32];
};

// draw_string takes its colour from wm->draw_color, so it is set first.
static void text_at(const char* s, int x, int y, uint32_t color, window_manager* wm) {
    wm->draw_color = color;
    draw_string(s, x, y, wm);
}

// Writes exactly digits hex characters, most significant first, and drops higher bits. Example: v
// = 0x1A3 with 2 digits gives "A3".
static void hex_text(char* out, uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; i--, v >>= 4) out[i] = HEX[v & 15];
    out[digits] = 0;
}

// note_transp 255 keeps the colour, 0 gives the background, and values between blend the two with
// widget_mix.
static uint32_t note_mix(const pat_table_data* td, uint32_t c, uint32_t bg) {
    int t = td->note_transp;
    if (t == 255) return c;
    if (t == 0) return bg;
    return widget_mix(c, bg, t);
}

// Draws note, velocity and module, then, unless hide_columns, the control and effect pair and the
// value, moving x by each field's width; it also updates the track's colour and note state for the
// rows below.
static void draw_cell(row_ctx& r, int t, const brenix_note& n, int x, int y, uint32_t bg) {
    pat_table_data* td = r.td;
    window_manager* wm = r.wm;
    int cw = td->char_xsize;
    // A module number recolours the track from this cell on, so the following lines keep that
    // colour.
    if (n.mod) r.track_color[t] = get_module_color(n.mod - 1, td->win);
    uint32_t tc = note_mix(td, r.track_color[t], bg);
    char s[12];
    // Note.
    if (n.note == 0) {
        if (r.note_on[t])
            text_at("\x10\x10", x, y, avg(tc, bg), wm);
        else
            text_at("\x1B\x1B", x, y, note_mix(td, td->text_color, bg), wm);
    } else if (n.note <= 127) {
        // Example: note 61 gives (61 - 1) % 12 = 0, 'C', and 60 / 12 = 5, so "C5"; note 127 gives
        // "fA".
        s[0] = NOTE_LETTERS[(n.note - 1) % 12];
        s[1] = HEX[(n.note - 1) / 12];
        s[2] = 0;
        text_at(s, x, y, tc, wm);
        r.note_on[t] = 1;
    } else if (n.note == 128) {
        text_at("\x19\x1A", x, y, tc, wm);
        r.note_on[t] = 0;
    } else if (n.note == 133) {
        text_at("SP", x, y, tc, wm);
        r.note_on[t] = 1;
    } else if (n.note == 134) {
        text_at("\x13\x13", x, y, tc, wm);
    }
    x += td->field_width[PAT_FIELD_NOTE] * cw;
    if (n.vel) {
        // Velocity is stored plus one so 0 means empty. Velocity 1 uses the low colour; higher
        // ones mix the track colour over it with weight vel - 1, so 0x81 mixes at 0x80.
        hex_text(s, n.vel - 1u, 2);
        uint32_t c = n.vel == 1 ? td->vel_low_color : widget_mix(tc, td->vel_low_color, n.vel - 1);
        text_at(s, x, y, c, wm);
    }
    x += td->field_width[PAT_FIELD_VEL] * cw;
    if (n.mod) {
        // Module is stored plus one and shown in as many digits as pat_table_set_fields gave the
        // field.
        hex_text(s, n.mod - 1u, td->field_width[PAT_FIELD_MOD]);
        text_at(s, x, y, tc, wm);
    }
    x += td->field_width[PAT_FIELD_MOD] * cw;
    if (td->hide_columns) return;
    // When ctl and effect are both zero the two placeholders are drawn in faded ctl and effect
    // colours; otherwise both are shown in hex, even if one is zero.
    uint16_t word = (uint16_t)(n.ctl << 8 | n.effect);
    if (word) {
        hex_text(s, n.ctl, 2);
        text_at(s, x, y, td->ctl_color, wm);
        hex_text(s, n.effect, 2);
        text_at(s, x + 2 * cw, y, td->eff_color, wm);
    } else {
        text_at("\x1B\x1B", x, y, avg(td->ctl_color, bg), wm);
        text_at("\x1B\x1B", x + 2 * cw, y, widget_mix(td->eff_color, bg, 156), wm);
    }
    // Control and effect take a fixed two characters each; the value takes four hex digits and is
    // drawn only when non-zero.
    x += 4 * cw;
    if (n.ctl_val) {
        hex_text(s, n.ctl_val, 4);
        text_at(s, x, y, td->val_color, wm);
    }
}

static uint32_t line_background(const row_ctx& r, int line) {
    pat_table_data* td = r.td;
    uint32_t bg = td->bg_color;
    if (line % r.grid == 0) bg = widget_mix(bg, td->text_color, 240);
    if (line % r.bar == 0) bg = widget_mix(bg, td->text_color, 224);
    return bg;
}

static void draw_line_number(const row_ctx& r, int line, int y, uint32_t bg) {
    pat_table_data* td = r.td;
    if (td->linenum_xsize <= 0) return;
    // geometry made room for the digits plus one gap character; a negative hex number spends one
    // of them on the minus sign, so its zero padding is one shorter.
    int digits = td->linenum_xsize / td->char_xsize - 1;
    int64_t v = (int64_t)line + td->main->linenum_offset;
    char s[40];
    if (td->main->linenum_hex)
        snprintf(s, sizeof(s), v < 0 ? "-%0*llX" : "%0*llX", v < 0 ? digits - 1 : digits,
                 (unsigned long long)(v < 0 ? -v : v));
    else
        snprintf(s, sizeof(s), "%0*lld", digits, (long long)v);
    uint32_t c = avg(bg, td->linenum_color);
    if (line % (2 * r.bar) == 0)
        c = td->linenum_color;
    else if (line % r.bar == 0)
        c = widget_mix(td->linenum_color, bg, 192);
    text_at(s, 0, y, c, r.wm);
}

static void draw_rows(row_ctx& r, int pat) {
    pat_table_data* td = r.td;
    brenix_pattern* p = r.p;
    window_manager* wm = r.wm;
    int lh = td->line_ysize, cw = td->char_xsize;
    // One extra row covers the partly shown bottom line. first_line can be negative because the
    // cursor sits at the middle row; such rows are skipped.
    int rows = td->win->ysize / lh + 1;
    int cur = cursor_line(td);
    int mid = td->win->ysize / lh / 2;
    int first_line = cur - mid;
    // Backgrounds span only the drawn tracks, ending at the right edge of the last one.
    int tracks_x2 = td->linenum_xsize + (r.last - r.first) * td->track_xsize;
    brenix_engine* e = td->main->engine;
    int start = e->pats_info ? e->pats_info[pat].x : 0;
    bool edit = td->main->edit_mode != 0;
    for (int row = 0; row < rows; row++) {
        int line = first_line + row;
        if (line < 0 || line >= p->lines) continue;
        int y = row * lh;
        uint32_t bg = line_background(r, line);
        // Plain lines are skipped because pat_table_draw already filled the view with bg_color.
        if (bg != td->bg_color) draw_frect(0, y, tracks_x2, lh, bg, wm);
        draw_line_number(r, line, y, bg);
        // Lines past the stored data still get a background and number, but no cells.
        const brenix_note* cells = line < p->data_ysize ? p->data + (size_t)line * p->data_xsize : nullptr;
        for (int t = r.first; t < r.last && cells; t++) {
            int x = td->linenum_xsize + (t - r.first) * td->track_xsize;
            if (t >= p->data_xsize) break;
            draw_cell(r, t, cells[t], x, y, bg);
            if (td->levels) {
                // Bar width is the track's column width scaled by ctl_val, capped at 0x8000;
                // 64-bit math keeps the product from overflowing. Example: 8 columns, 10 px,
                // ctl_val 0x4000 gives 40 px.
                int w = (int)((int64_t)td->columns * cw * std::min<int>(cells[t].ctl_val, 0x8000) / 0x8000);
                wm->draw_opacity = 210;
                draw_frect(x, y, w, lh, wm->yellow, wm);
                wm->draw_opacity = 255;
            }
        }
        // The cursor box covers the whole note field at column 0 and one character elsewhere,
        // drawn stronger in edit mode.
        if (line == cur && td->cursor_track >= r.first) {
            int x = td->linenum_xsize + (td->cursor_track - r.first) * td->track_xsize + td->cursor_column * cw;
            int w = td->cursor_column == 0 ? td->field_width[PAT_FIELD_NOTE] * cw : cw;
            wm->draw_opacity = edit ? 80 : 64;
            draw_frect(x, y, w, lh, wm->yellow, wm);
            wm->draw_opacity = 255;
        }
        // start + line is compared with the song-wide audible_line; the match gets a short bar in
        // each track's gap and a faint tint across the whole row.
        if (start + line == td->main->audible_line) {
            uint32_t c = avg(td->text_color, td->bg_color);
            for (int t = r.first; t < r.last; t++) {
                int x = td->linenum_xsize + (t - r.first) * td->track_xsize - cw / 2;
                draw_frect(x - 2 - 2, y, 5, lh, c, wm);
            }
            wm->draw_opacity = 20;
            draw_frect(0, y, td->win->xsize, lh, wm->yellow, wm);
            wm->draw_opacity = 255;
        }
    }
}

// Walks the lines above the view for each track's colour and sounding note.
static void colours_above(row_ctx& r, int first_line) {
    brenix_pattern* p = r.p;
    int tracks = std::min({p->channels, p->data_xsize, 32});
    int mods[32];
    for (int t = 0; t < 32; t++) {
        r.track_color[t] = r.wm->color3;
        r.note_on[t] = 0;
        mods[t] = 0;
    }
    int end = std::min({first_line, p->lines, p->data_ysize});
    for (int line = 0; line < end; line++) {
        const brenix_note* cells = p->data + (size_t)line * p->data_xsize;
        for (int t = 0; t < tracks; t++) {
            const brenix_note& n = cells[t];
            // Notes 1 to 127 and 133 start a note and 128 ends it; 0 and 134 leave it unchanged.
            if ((n.note >= 1 && n.note <= 127) || n.note == 133) r.note_on[t] = 1;
            if (n.note == 128) r.note_on[t] = 0;
            if (n.mod) mods[t] = n.mod;
        }
    }
    // Only the last module seen counts; tracks without any keep color3.
    for (int t = 0; t < tracks; t++)
        if (mods[t]) r.track_color[t] = get_module_color(mods[t] - 1, r.td->win);
}

// [SECTION] Overlays

static void draw_underline_and_selection(row_ctx& r) {
    pat_table_data* td = r.td;
    window_manager* wm = r.wm;
    int lh = td->line_ysize, cw = td->char_xsize;
    int mid = td->win->ysize / lh / 2;
    int first_line = cursor_line(td) - mid;
    if (td->cursor_track >= r.first) {
        int x = td->linenum_xsize + (td->cursor_track - r.first) * td->track_xsize + td->cursor_column * cw;
        int w = td->cursor_column == 0 ? td->field_width[PAT_FIELD_NOTE] * cw : cw;
        // 2 pixels for lines under 8 pixels, otherwise a quarter of the line height with at least
        // 2. Example: 20-pixel lines give 5.
        int h = lh < 8 ? 2 : std::max(2, lh / 4);
        pat_editor_data* ed = (pat_editor_data*)td->main->pat_editor_data;
        // In edit mode the underline alternates with the parity of blink_counter; outside edit
        // mode it stays dim.
        bool bright = td->main->edit_mode && ed && (ed->blink_counter & 1) == 0;
        wm->draw_opacity = bright ? 255 : 64;
        draw_frect(x, mid * lh + lh - h, w, h, wm->color3, wm);
        wm->draw_opacity = 255;
    }
    // Equal start and end lines mean no selection. Tracks are inclusive, ending before x2's gap
    // character; lines are half-open, since py2 is the top of line y2.
    if (td->sel_y1 == td->sel_y2) return;
    int x1 = std::min(td->sel_x1, td->sel_x2), x2 = std::max(td->sel_x1, td->sel_x2);
    int y1 = std::min(td->sel_y1, td->sel_y2), y2 = std::max(td->sel_y1, td->sel_y2);
    int64_t px1 = td->linenum_xsize + (int64_t)(x1 - r.first) * td->track_xsize;
    int64_t px2 = td->linenum_xsize + (int64_t)(x2 + 1 - r.first) * td->track_xsize - cw;
    int64_t py1 = (int64_t)(y1 - first_line) * lh, py2 = (int64_t)(y2 - first_line) * lh;
    // The selection never covers the line numbers; 64-bit coordinates are clamped to one pixel
    // past each window edge, so edges outside the view stay unseen.
    px1 = std::max<int64_t>(px1, td->linenum_xsize);
    if (px2 <= px1) return;
    int X1 = wm_clamp32(std::max<int64_t>(px1, -1)), X2 = wm_clamp32(std::min<int64_t>(px2, td->win->xsize + 1));
    int Y1 = wm_clamp32(std::max<int64_t>(py1, -1)), Y2 = wm_clamp32(std::min<int64_t>(py2, td->win->ysize + 1));
    if (Y2 <= Y1 || X2 <= X1) return;
    wm->draw_opacity = 100;
    draw_frect(X1, Y1, X2 - X1, Y2 - Y1, wm->selection_color, wm);
    wm->draw_opacity = 200;
    draw_rect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1, wm->color3, wm);
    wm->draw_opacity = 255;
}

static void draw_header(row_ctx& r) {
    pat_table_data* td = r.td;
    window_manager* wm = r.wm;
    int lh = td->line_ysize, cw = td->char_xsize;
    // A translucent band behind the header row, then a gradient of fade pixels below it.
    int fade = std::max(wm->control_size / 2, lh);
    wm->draw_opacity = 180;
    draw_frect(0, 0, td->win->xsize, lh, td->bg_color, wm);
    wm->draw_opacity = 255;
    draw_vgradient(0, lh, td->win->xsize, fade, wm->color1, 255, 0, wm);
    int cur_field = pat_column_field(td, td->cursor_column, nullptr);
    for (int t = r.first; t < r.last; t++) {
        int x = td->linenum_xsize + (t - r.first) * td->track_xsize;
        if (t == td->cursor_track) {
            char s[2] = {0, 0};
            int cx = x;
            for (int f = 0; f < PAT_FIELDS; f++) {
                s[0] = FIELD_LETTERS[f];
                wm->draw_opacity = f == cur_field ? 255 : 160;
                // Zero-width fields show no letter; the cursor's field is drawn bright, the others
                // dimmer.
                for (int i = 0; i < td->field_width[f]; i++, cx += cw)
                    text_at(s, cx, 0, f == cur_field ? wm->color3 : wm->color2, wm);
            }
            wm->draw_opacity = 255;
        } else {
            char s[12];
            snprintf(s, sizeof(s), "%d", t);
            text_at(s, x, 0, wm->color2, wm);
        }
        wm->draw_opacity = 128;
        draw_frect(x - cw / 2, 0, 1, td->win->ysize, td->text_color, wm);
        wm->draw_opacity = 255;
    }
}

// The text of the field hint for the cell under the cursor.
static void hint_text(row_ctx& r, const brenix_note& n, int field, int pos, char* out, size_t size,
                      bool* whole) {
    brenix_engine* e = r.td->main->engine;
    msynth_module* m = n.mod ? msynth_get_module(n.mod - 1u, e->net) : nullptr;
    *whole = false;
    out[0] = 0;
    switch (field) {
    case PAT_FIELD_NOTE: snprintf(out, size, "%s", brenix_get_string(pos == 0 ? 248 : 249)); break;
    case PAT_FIELD_VEL:  snprintf(out, size, "%s", brenix_get_string(250)); break;
    case PAT_FIELD_MOD:
        snprintf(out, size, "%s %s", brenix_get_string(251), m ? m->name : "");
        break;
    case PAT_FIELD_CTL:
        // Controls 1 to 128 with a module that has that many are named; 129 and up, or 128 without
        // a module, are shown as MIDI with ctl - 128 in hex, so 0x87 gives "MIDI 7".
        if (n.ctl >= 1 && n.ctl <= 128 && m && n.ctl - 1u < m->ctls_num)
            snprintf(out, size, "%s %s", brenix_get_string(252), m->ctls[n.ctl - 1].name);
        else if (n.ctl >= 129 || (n.ctl == 128 && !n.mod))
            snprintf(out, size, "%s MIDI %X", brenix_get_string(252), n.ctl - 128);
        else
            snprintf(out, size, "%s", brenix_get_string(252));
        break;
    case PAT_FIELD_EFF: {
        const char* name = pat_effect_name(n.effect);
        int k = snprintf(out, size, "%s %s", brenix_get_string(253), name ? name : "");
        // Effects 0x40 to 0x5F add a percentage; 0x50 gives (8000 - 6400) / 32 = 50. It is
        // appended only if the first text was not cut off.
        if (n.effect >= 0x40 && n.effect <= 0x5F && k > 0 && (size_t)k < size)
            snprintf(out + k, size - k, " %d%%", (n.effect * 100 - 6400) / 32);
        break;
    }
    case PAT_FIELD_XX:
    case PAT_FIELD_YY: {
        uint16_t word = (uint16_t)(n.ctl << 8 | n.effect);
        // The label depends on whether a control is set, then on whether the effect is 0 or at
        // least 0x40.
        const char* what = brenix_get_string(word > 255 ? 256 : (n.effect == 0 || n.effect >= 0x40) ? 254 : 255);
        *whole = n.ctl != 0 || whole_parameter(n.effect);
        int v = *whole ? n.ctl_val : field == PAT_FIELD_XX ? n.ctl_val >> 8 : n.ctl_val & 255;
        if (v >= 10)
            snprintf(out, size, "%s:%d", what, v);
        else
            snprintf(out, size, "%s", what);
        break;
    }
    default: break;
    }
}

static void draw_hint(row_ctx& r) {
    pat_table_data* td = r.td;
    window_manager* wm = r.wm;
    brenix_pattern* p = r.p;
    int lh = td->line_ysize, cw = td->char_xsize;
    if (td->levels || td->win->ysize < 4 * lh) return;
    // The hint shows once touched, or in edit mode without touch navigation.
    if (!td->touched && (td->touch_nav || !td->main->edit_mode)) return;
    int line = cursor_line(td);
    if (td->cursor_track < r.first || line >= p->lines || line >= p->data_ysize || td->cursor_track >= p->data_xsize)
        return;
    const brenix_note& n = p->data[(size_t)line * p->data_xsize + td->cursor_track];
    int pos;
    int field = pat_column_field(td, td->cursor_column, &pos);
    if (field >= PAT_FIELDS) return;
    char text[256];
    bool whole;
    hint_text(r, n, field, pos, text, sizeof(text), &whole);
    int col = pat_field_column(td, field), width = td->field_width[field];
    // A whole parameter highlights XX and YY together as one strip.
    if (whole && (field == PAT_FIELD_XX || field == PAT_FIELD_YY)) {
        col = pat_field_column(td, PAT_FIELD_XX);
        width = td->field_width[PAT_FIELD_XX] + td->field_width[PAT_FIELD_YY];
    }
    int x = td->linenum_xsize + (td->cursor_track - r.first) * td->track_xsize + col * cw;
    wm->draw_opacity = 28;
    draw_frect(x, 0, width * cw, td->win->ysize, wm->color3, wm);
    wm->draw_opacity = 255;
    // The hint is drawn at scale 256 whatever the table's scale; the old scale is restored after.
    int saved = wm->text_scale;
    wm->text_scale = 256;
    int th = char_height(wm);
    int tx = std::max(x, 0), ty;
    // With touch navigation the text sits just above the cursor row on a translucent band;
    // otherwise below the header, kept right of control_size.
    if (td->touch_nav) {
        ty = (td->win->ysize / lh / 2) * lh - th;
        wm->draw_opacity = 160;
        draw_frect(0, ty, td->win->xsize, th, wm->color1, wm);
        wm->draw_opacity = 255;
    } else {
        tx = std::max(x, wm->control_size);
        ty = lh + 1;
    }
    text_at(text, tx, ty, wm->color3, wm);
    wm->text_scale = saved;
}

// Draws the glow image tinted color1 at twice the menu button's width, centred on the top-left
// corner so only a quarter shows; the image's own colour is restored after.
static void draw_corner_shade(pat_table_data* td, window_manager* wm) {
    brenix_main_data* d = td->main;
    if (!d->glow || !d->menu_button) return;
    int w = 2 * d->menu_button->xsize;
    wm_image_scaled part = {d->glow, 0, 0, d->glow->xsize << FIX_SHIFT, d->glow->ysize << FIX_SHIFT, w, w};
    uint32_t saved = d->glow->color;
    d->glow->color = wm->color1;
    draw_image_scaled(-w / 2, -w / 2, &part, wm);
    d->glow->color = saved;
}

// [SECTION] Draw

int pat_table_draw(pat_table_data* td, window_manager* wm) {
    wm_window* win = td->win;
    int pat;
    brenix_pattern* p = table_pattern(td, &pat);
    // No lock is taken and nothing is drawn when no pattern is shown.
    if (!p) return 0;  // the window shows its colour
    wbd_lock(win);
    // The table's scale is set before geometry so the character sizes are measured at it; it
    // returns to 256 before the bottom fade and label.
    wm->text_scale = td->scale;
    geometry(td, p, wm);
    place_view(td, p, pat, wm);
    draw_frect(0, 0, win->xsize, win->ysize, td->bg_color, wm);
    brenix_engine* e = td->main->engine;
    row_ctx r = {};
    r.td = td;
    r.p = p;
    r.wm = wm;
    r.first = first_track(td);
    // One more than the whole tracks, to draw the partly shown one, but no more than the pattern's
    // channels.
    r.last = std::min(p->channels, r.first + visible_tracks(td) + 1);
    r.grid = std::max<int>(e->tgrd, 1);
    r.bar = r.grid * std::max<int>(e->tgd2, 1);
    // The view's first line, the same formula draw_rows uses, so the seeded state matches its
    // first row.
    colours_above(r, cursor_line(td) - win->ysize / td->line_ysize / 2);
    draw_rows(r, pat);
    draw_underline_and_selection(r);
    draw_header(r);
    draw_hint(r);
    int fade = std::max(wm->control_size / 2, td->line_ysize);
    wm->text_scale = 256;
    draw_vgradient(0, win->ysize - fade, win->xsize, fade, wm->color1, 0, 255, wm);
    // The label over the levels shows only in edit mode.
    if (td->levels && td->main->edit_mode) {
        const char* t = brenix_get_string(266);
        wm->draw_opacity = 180;
        draw_frect(wm->control_size, 0, string_width(t, wm), char_height(wm), wm->color3, wm);
        wm->draw_opacity = 255;
        text_at(t, wm->control_size, 0, wm->color0, wm);
    }
    draw_corner_shade(td, wm);
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}
