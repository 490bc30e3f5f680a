// app/pattern/pat_ops.cpp: operation_with_selection, the pattern editor's block operations. Each
// builds one PAT_WRITE_BLOCK action whose block holds the region's new cells (or nothing, for
// transpose and remap, which the engine computes); the engine swaps the block with the
// pattern on do, undo and redo. Cut and copy write the clipboard whole or not at all, and
// a cut whose clipboard write failed clears nothing. Clipboard file: pat_clipboard.cpp.
#include "app/pattern/pat_ops.h"

#include <algorithm>
#include <cstring>

#include "app/brenix_main.h"
#include "app/brenix_text.h"
#include "app/pattern/pat_actions.h"
#include "app/pattern/pat_clipboard.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_interp.h"
#include "base/kmem.h"
#include "base/small_math.h"
#include "engine/brenix_action.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_shared.h"
#include "wm/wm_status.h"
#include "wm/wm_window.h"

constexpr int TEXT_CANT_SAVE = 438;

struct region {
    int x1, y1, x2, y2;  // ends exclusive
    int w() const { return x2 - x1; }
    int h() const { return y2 - y1; }
};

// [SECTION] Selection

int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, wm_window* win) {
    brenix_main_data* d = pat_main_of(win, "get_pat_selected_region");
    if (!d) return -1;
    pat_table_data* td = (pat_table_data*)d->pat_table_data;
    int pat = get_pat_num(d->win);
    brenix_pattern* p = pat < 0 ? nullptr : brenix_get_pattern(pat, d->engine);
    if (!td || !p) return -1;
    int a = std::min(td->sel_x1, td->sel_x2), b = std::max(td->sel_x1, td->sel_x2) + 1;
    int c = std::min(td->sel_y1, td->sel_y2), e = std::max(td->sel_y1, td->sel_y2);
    *x1 = std::clamp(a, 0, p->channels);
    *x2 = std::min(b, p->channels);
    *y1 = std::min(c, p->lines);
    *y2 = std::min(e, p->lines);
    return 0;
}

// [SECTION] Cells of the region

static brenix_note* cell(brenix_pattern* p, int track, int line) {
    return &p->data[(size_t)line * (size_t)p->data_xsize + (size_t)track];
}

static brenix_note* block_cells(undo_action* a) {
    return (brenix_note*)((uint8_t*)a->data + sizeof(brenix_block_head));
}

// The region's cells, line by line, into out.
static void copy_region(brenix_pattern* p, const region& r, brenix_note* out) {
    for (int l = r.y1; l < r.y2; l++)
        for (int t = r.x1; t < r.x2; t++) *out++ = brenix_note_load(cell(p, t, l));
}

static void say_cant_save(brenix_main_data* d) {
    char text[256];
    snprintf(text, sizeof(text), "%s: %s", brenix_get_string(TEXT_CANT_SAVE), PAT_CLIPBOARD_PATH);
    show_status_message(text, 3, d->win->wm);
}

// The region into the clipboard file; false (and said) when it was not written.
static bool write_clipboard(brenix_pattern* p, const region& r, brenix_main_data* d) {
    uint64_t n = (uint64_t)r.w() * (uint64_t)r.h();
    brenix_note* cells = (brenix_note*)kmem_new(n * sizeof(brenix_note), "write_clipboard");
    bool ok = false;
    if (cells) {
        copy_region(p, r, cells);
        ok = pat_clipboard_write(PAT_CLIPBOARD_PATH, cells, r.w(), r.h()) == 0;
        kmem_free(cells);
    }
    if (!ok) say_cant_save(d);
    return ok;
}

// [SECTION] Fills of the block

static void fill_paste(brenix_note* out, const region& r, const brenix_note* clip, int cw, bool mix,
                       brenix_pattern* p) {
    for (int l = 0; l < r.h(); l++) {
        for (int t = 0; t < r.w(); t++) {
            brenix_note c = clip[(size_t)l * (size_t)cw + (size_t)t];
            brenix_note* o = &out[(size_t)l * (size_t)r.w() + (size_t)t];
            if (!mix) {
                *o = c;
                continue;
            }
            brenix_note old = brenix_note_load(cell(p, r.x1 + t, r.y1 + l));
            o->note = c.note ? c.note : old.note;
            o->vel = c.vel ? c.vel : old.vel;
            o->mod = c.mod ? c.mod : old.mod;
            bool ce = c.ctl || c.effect;  // the controller-and-effect word is one field
            o->ctl = ce ? c.ctl : old.ctl;
            o->effect = ce ? c.effect : old.effect;
            o->ctl_val = c.ctl_val ? c.ctl_val : old.ctl_val;
        }
    }
}

// The lines below the selection get its lines repeated in order to the end of the pattern.
static void fill_duplicate(brenix_note* out, const region& r, int src_y1, int src_lines, brenix_pattern* p) {
    for (int l = 0; l < r.h(); l++)
        for (int t = 0; t < r.w(); t++)
            out[(size_t)l * (size_t)r.w() + (size_t)t] =
                brenix_note_load(cell(p, r.x1 + t, src_y1 + l % src_lines));
}

// Halves away from zero, as div_round, without its 32-bit limit.
static int64_t div_round64(int64_t a, int64_t b) {
    bool neg = (a < 0) != (b < 0);
    uint64_t ua = (uint64_t)(a < 0 ? -a : a), ub = (uint64_t)(b < 0 ? -b : b);
    uint64_t q = (ua + ub / 2) / ub;
    return neg ? -(int64_t)q : (int64_t)q;
}

static bool is_event(const brenix_note& n) { return n.note || n.vel || n.mod || n.ctl || n.effect; }

void pat_place_evenly_track(const brenix_note* src, brenix_note* dst, int n, int tpl) {
    int v = tpl;
    if (v <= 0 || v == 1 || v == 2 || v == 4 || v == 8 || v == 16 || v > 32) v = 32;
    int l = 0;
    for (int i = 0; i < n; i++) l += is_event(src[i]);
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (!is_event(src[i])) continue;
        // V x n x m passes 2^31 beyond 8192 fully used lines at V = 32.
        int64_t y = std::min(div_round64((int64_t)v * n * m, l), (int64_t)v * n - 1);
        brenix_note e = src[i];
        int frac = (int)(y % v);
        e.effect = frac ? (uint8_t)(0x40 + mul_div_round(frac, v, 32)) : 0;
        dst[y / v] = e;
        m++;
    }
}

static bool fill_place_evenly(brenix_note* out, const region& r, brenix_pattern* p, int tpl) {
    brenix_note* src = (brenix_note*)kmem_new((uint64_t)r.h() * 2 * sizeof(brenix_note), "fill_place_evenly");
    if (!src) return false;
    brenix_note* dst = src + r.h();
    for (int t = 0; t < r.w(); t++) {
        for (int l = 0; l < r.h(); l++) src[l] = brenix_note_load(cell(p, r.x1 + t, r.y1 + l));
        memset(dst, 0, (size_t)r.h() * sizeof(brenix_note));
        pat_place_evenly_track(src, dst, r.h(), tpl);
        for (int l = 0; l < r.h(); l++) out[(size_t)l * (size_t)r.w() + (size_t)t] = dst[l];
    }
    kmem_free(src);
    return true;
}

// The pattern is shifted in place and then swapped with the block, so the pattern holds its
// lines again and the block the shifted ones.
static void fill_cyclic_shift(brenix_note* out, const region& r, int pat, int shift, brenix_engine* e) {
    brenix_pattern* p = brenix_get_pattern(pat, e);
    copy_region(p, r, out);
    for (int t = r.x1; t < r.x2; t++) brenix_pattern_cyclic_shift_track(pat, t, r.y1, r.h(), shift, 0, e);
    brenix_note* o = out;
    for (int l = r.y1; l < r.y2; l++) {
        for (int t = r.x1; t < r.x2; t++, o++) {
            brenix_note shifted = brenix_note_load(cell(p, t, l));
            brenix_note_store(cell(p, t, l), *o);
            *o = shifted;
        }
    }
}

// [SECTION] The operation

struct clipboard {
    brenix_note* cells = nullptr;
    int w = 0, h = 0;
    ~clipboard() { kmem_free(cells); }
};

static bool find_region(brenix_main_data* d, int code, int parameter, const clipboard& clip,
                        brenix_pattern* p, region* r, int* src_y1, int* src_lines) {
    if (code == PAT_OP_PASTE || code == PAT_OP_PASTE_MIX) {
        int track = 0, line = 0;
        get_cursor_position(d->win, &track, nullptr, &line);
        *r = {track, line, track + clip.w, line + clip.h};
    } else if (get_pat_selected_region(&r->x1, &r->y1, &r->x2, &r->y2, d->win) != 0) {
        return false;
    }
    r->x1 = std::clamp(r->x1, 0, p->channels), r->x2 = std::clamp(r->x2, 0, p->channels);
    r->y1 = std::clamp(r->y1, 0, p->lines), r->y2 = std::clamp(r->y2, 0, p->lines);
    if (code == PAT_OP_DUPLICATE) {
        *src_y1 = r->y1;
        *src_lines = r->h();
        if (*src_lines <= 0) return false;
        r->y1 = r->y2;
        r->y2 = p->lines;
    }
    if (code == PAT_OP_REMAP) {
        if (parameter & PAT_REMAP_PATTERN) *r = {0, 0, p->channels, p->lines};
        if (parameter & PAT_REMAP_PROJECT) return true;
    }
    return r->w() > 0 && r->h() > 0;
}

void operation_with_selection(wm_window* win, int code, int parameter) {
    brenix_main_data* d = pat_main_of(win, "operation_with_selection");
    if (!d) return;
    clipboard clip;
    if (code == PAT_OP_PASTE || code == PAT_OP_PASTE_MIX) {
        clip.cells = pat_clipboard_read(PAT_CLIPBOARD_PATH, &clip.w, &clip.h);
        if (!clip.cells) return;
    }
    int pat = get_pat_num(d->win);
    brenix_pattern* p = pat < 0 ? nullptr : brenix_get_pattern(pat, d->engine);
    if (!p || !p->data) return;
    region r = {};
    int src_y1 = 0, src_lines = 0;
    if (!find_region(d, code, parameter, clip, p, &r, &src_y1, &src_lines)) return;
    if (code == PAT_OP_COPY) {
        write_clipboard(p, r, d);
        return;
    }
    undo_action a = {};
    int extra = code == PAT_OP_DUPLICATE ? src_y1 : 0;
    if (create_pat_op_action(&a, pat, code, parameter, extra, r.x1, r.y1, r.w(), r.h(), d->win) != 0) {
        kmem_free(a.data);
        return;
    }
    brenix_note* out = block_cells(&a);
    bool ok = true;
    switch (code) {
    case PAT_OP_CUT:
        ok = write_clipboard(p, r, d);  // a cut that could not keep its cells removes nothing
        break;
    case PAT_OP_PASTE:
    case PAT_OP_PASTE_MIX:
        fill_paste(out, r, clip.cells, clip.w, code == PAT_OP_PASTE_MIX, p);
        break;
    case PAT_OP_DUPLICATE:
        fill_duplicate(out, r, src_y1, src_lines, p);
        break;
    case PAT_OP_PLACE_EVENLY:
        ok = fill_place_evenly(out, r, p, d->engine->tpl);
        break;
    case PAT_OP_CYCLIC_SHIFT:
        fill_cyclic_shift(out, r, pat, parameter, d->engine);
        break;
    case PAT_OP_INTERP_XXYY:
    case PAT_OP_INTERP_VEL:
        pat_interpolate(d->win, out, r.x1, r.y1, r.w(), r.h(), 0, 0, 1,
                        code == PAT_OP_INTERP_XXYY ? PAT_MASK_XXYY : PAT_MASK_VV, 0, 1, 0, 0, 0);
        break;
    default:
        break;
    }
    if (!ok) {
        kmem_free(a.data);
        return;
    }
    pat_add_action(&a, d);
}
