// app/standin_patops.cpp: least stand-ins for the pattern editor's cursor calls, which the
// editor's own files define; they read and write the records of pat_editor.h directly.
#include "app/brenix_main.h"
#include "app/pat_editor.h"
#include "engine/brenix_pattern.h"
#include "widgets/scrollbar.h"
#include "wm/wm_window.h"

// Stand-in: the cursor from pat_table_data and the V scrollbar.
void get_cursor_position(wm_window* win, int* track, int* column, int* line) {
    brenix_main_data* d = check_brenix_win(win, "get_cursor_position");
    pat_table_data* td = d ? (pat_table_data*)d->pat_table_data : nullptr;
    pat_editor_data* ed = d ? (pat_editor_data*)d->pat_editor_data : nullptr;
    if (!td) return;
    if (track) *track = td->cursor_track;
    if (column) *column = td->cursor_column;
    if (line) *line = ed && ed->vscroll ? scrollbar_get_value(ed->vscroll) : 0;
}

// Stand-in: makes pat current and sets the cursor.
void set_cursor_position2(wm_window* win, int pat, int track, int column, int line) {
    brenix_main_data* d = check_brenix_win(win, "set_cursor_position2");
    if (!d || !d->engine) return;
    d->engine->patn = pat;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    pat_editor_data* ed = (pat_editor_data*)d->pat_editor_data;
    if (td) td->cursor_track = track, td->cursor_column = column;
    brenix_pattern* p = brenix_get_pattern(pat, d->engine);
    if (ed && ed->vscroll && p) scrollbar_set_parameters(ed->vscroll, line, p->lines - 1, 1, 1, win->wm);
}

// Stand-in: the field under a cursor column from the seven widths.
int pat_column_field(const pat_table_data* td, int column, int* pos) {
    int first = 0;
    for (int f = 0; f < PAT_FIELDS; f++) {
        if (column < first + td->field_width[f]) {
            if (pos) *pos = column - first;
            return f;
        }
        first += td->field_width[f];
    }
    if (pos) *pos = 0;
    return PAT_FIELDS;
}
