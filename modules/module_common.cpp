// modules/module_common.cpp: the conventions the effect and control modules share: the
// DC-blocking filter, delay time units and their controller limits, forwarded events, the
// LFO phase restart, channel counts, delay-line growth and info texts.
// Declarations: module_common.h.
#include "modules/module_common.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/kfs.h"
#include "base/kfs_safe.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "modules/module_text.h"

// [SECTION] DC-blocking filter

void dc_filter_init(dc_filter* f, int32_t sample_rate) {
    float rate = (float)sample_rate;
    // R = 1 - 10 pi / rate sets the pole of the DC blocker y = x - x1 + R y1. At 44100 Hz, R is
    // about 0.99929.
    f->R = 1.0f - (float)(31.41592653589793 / (double)rate);
    // The tail lasts one second of frames. silent starts full, so a fresh filter plays no tail.
    f->tail = sample_rate;
    for (int c = 0; c < 2; c++) {
        f->x1[c] = 0.0f;
        f->y1[c] = 0.0f;
        f->silent[c] = sample_rate;
    }
}

void dc_filter_reset(dc_filter* f) {
    for (int c = 0; c < 2; c++) {
        f->x1[c] = 0.0f;
        f->y1[c] = 0.0f;
        f->silent[c] = f->tail;
    }
}

// Returns 1 when nothing was written (no input and the tail has played out), else 0 with frames
// written to out.
int dc_filter_run(dc_filter* f, int channel, const float* in, float* out, int32_t frames) {
    const float R = f->R;
    float x1 = f->x1[channel], y1 = f->y1[channel];
    // With input the silence count restarts. in and out may be the same buffer, since x is read
    // before out[i] is written.
    if (in) {
        f->silent[channel] = 0;
        for (int32_t i = 0; i < frames; i++) {
            float x = in[i];
            float y = (y1 * R - x1) + x;
            out[i] = y;
            x1 = x;
            y1 = y;
        }
    } else {
        // Without input the filter rings out on zero input for up to tail frames, counted in whole
        // blocks per call.
        if (f->silent[channel] >= f->tail) return 1;
        f->silent[channel] += frames;
        for (int32_t i = 0; i < frames; i++) {
            float y = y1 * R - x1;
            out[i] = y;
            x1 = 0.0f;
            y1 = y;
        }
    }
    // State is kept per channel across blocks, in the two per-channel slots set up by init.
    f->x1[channel] = x1;
    f->y1[channel] = y1;
    return 0;
}

// [SECTION] Time units

int32_t module_time_frames(int32_t v, int32_t unit, int32_t sample_rate, int32_t sec_frames,
                           int32_t tick_len, int32_t tpl) {
    int64_t r = 1;
    // Lengths in frames: seconds, ticks and lines take v / 256 of sec_frames, of tick_len or of a
    // line (tick_len x tpl), with the line halved for LINE2 and divided by three for LINE3. MS
    // gives v milliseconds, HZ the period of v Hz, 0 Hz one second, and unknown units stay 1.
    // Example: SEC with sec_frames 44100 and v 128 gives 22050.
    int64_t line = (int64_t)tick_len * tpl * v / 256;
    switch (unit) {
    case MODULE_UNIT_SEC:   r = (int64_t)sec_frames * v / 256; break;
    case MODULE_UNIT_MS:    r = (int64_t)sample_rate * v / 1000; break;
    case MODULE_UNIT_HZ:    r = v == 0 ? sample_rate : sample_rate / v; break;
    case MODULE_UNIT_TICK:  r = (int64_t)tick_len * v / 256; break;
    case MODULE_UNIT_LINE:  r = line; break;
    case MODULE_UNIT_LINE2: r = line / 2; break;
    case MODULE_UNIT_LINE3: r = line / 3; break;
    default:                break;
    }
    // Negative speeds or values from a damaged file still give a usable length.
    return (int32_t)std::clamp<int64_t>(r, 1, INT32_MAX);
}

void module_apply_time_limits(uint32_t mod_num, uint32_t ctl, int32_t unit, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    // Applies only when base_version is above the compared value. Limits are rewritten only when
    // the current max differs, so repeated calls change nothing.
    if (!m || net->base_version <= 0x01090201 || ctl >= m->ctls_num) return;
    // 4000 for milliseconds, 8192 for Hz, 256 for every other unit.
    int32_t max = unit == MODULE_UNIT_MS ? 4000 : unit == MODULE_UNIT_HZ ? 8192 : 256;
    if (m->ctls[ctl].max != max) msynth_change_ctl_limits(mod_num, ctl, -1, max, max, net);
}

// [SECTION] Events

int32_t module_event_id(int32_t id, uint32_t mod_num) {
    uint32_t m = mod_num;
    // Computed in unsigned arithmetic so overflow wraps: id + 32 x mod, XOR-ed with the low four
    // bits of mod moved to bit 12 and with mod shifted left by 26..29. The same id and module
    // always give the same result.
    uint32_t r = ((uint32_t)id + m * 32) ^ ((m & 15) << 12) ^ (m << ((m & 3) + 26));
    return (int32_t)r;
}

void module_send_event(uint32_t mod_num, const msynth_event* evt, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return;
    // Note-on and pitch events are retuned for each receiver by subtracting its relnote x 256 +
    // finetune. Example: pitch 15360 sent to a receiver with relnote 12 and finetune 0 becomes
    // 12288.
    bool pitched = evt->command == MSYNTH_CMD_NOTE_ON || evt->command == MSYNTH_CMD_SET_PITCH;
    // By index: a receiver's queue growth never moves the module array, but stay safe.
    for (int32_t i = 0; i < net->mods[mod_num].output_links_num; i++) {
        int32_t r = net->mods[mod_num].output_links[i];
        if (r < 0) continue;
        msynth_module* dst = msynth_get_module((uint32_t)r, net);
        if (!dst) continue;
        // Each receiver gets its own copy, so one receiver's pitch change does not reach the next.
        msynth_event copy = *evt;
        if (pitched) {
            int64_t p = (int64_t)evt->note.pitch - ((int64_t)dst->relnote * 256 + dst->finetune);
            copy.note.pitch = (int32_t)std::clamp<int64_t>(p, INT32_MIN, INT32_MAX);
        }
        msynth_add_event((uint32_t)r, &copy, net);
    }
}

void module_set_lfo_phase(uint32_t mod_num, uint32_t ctl, int32_t phase, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !m->handler) return;
    msynth_event evt;
    // Zeroed so every field besides command and ctl is 0.
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    evt.ctl.num = (uint16_t)ctl;
    evt.ctl.val = (uint16_t)std::clamp(phase * 128, 0, (int32_t)MSYNTH_CTL_VALUE_MAX);
    // Sent straight to the module's handler rather than queued, so the phase applies at once.
    m->handler((int32_t)mod_num, &evt, net);
}

// [SECTION] LFO clocks

int64_t module_lfo_divisor(int32_t unit, int32_t tick_len, int32_t tpl) {
    // Phase units per time unit: 1000 for milliseconds and Hz, tick_len for ticks, and tick_len x
    // tpl / 8 for the other units.
    switch (unit) {
    case MODULE_UNIT_MS:
    case MODULE_UNIT_HZ:   return 1000;
    case MODULE_UNIT_TICK: return tick_len;
    default:               return (int64_t)tick_len * tpl / 8;
    }
}

int64_t module_lfo_advance(int64_t p, int32_t unit, int64_t f, int32_t step, int32_t tick_len,
                           int32_t tpl) {
    // For MS and HZ one cycle is 512000 phase units; for the other units it is divisor x 512.
    int64_t div = module_lfo_divisor(unit, tick_len, tpl);
    switch (unit) {
    case MODULE_UNIT_MS:
        // MS: f is the period, and each call adds 512000 / f, so f 500 takes 500 calls per cycle.
        // A period of 0 or less leaves the phase unchanged.
        return f > 0 ? (p + 512000 / f) % 512000 : p;
    case MODULE_UNIT_HZ:
        // HZ: each call adds f x 512, so f 2 adds 1024.
        return (p + f * 512) % 512000;
    case MODULE_UNIT_TICK:
        // Ticks: each call adds step x 512 / f; f 0 or a divisor of 0 or less leaves the phase
        // unchanged.
        return f != 0 && div > 0 ? (p + (int64_t)step * 512 / f) % (div * 512) : p;
    default: {
        // k is 1 for MODULE_UNIT_LINE and is taken from the unit's distance to it. step is divided
        // by 8 before scaling.
        int64_t k = unit - MODULE_UNIT_LINE + 1;
        return f != 0 && div > 0 ? (p + ((int64_t)(step / 8) * 512 / f) * k) % (div * 512) : p;
    }
    }
}

int64_t module_lfo_phase_of_value(int32_t v, int32_t unit, int32_t tick_len, int32_t tpl) {
    // Maps a controller value to a phase, with v >> 5 out of 1024 as the fraction of a cycle. v
    // 32768 is one full cycle (512000, or divisor x 512) and v 16384 is half of it.
    int64_t v5 = v >> 5;
    if (unit == MODULE_UNIT_MS || unit == MODULE_UNIT_HZ) return v5 * 500;
    return (v5 * module_lfo_divisor(unit, tick_len, tpl) / 1024) * 512;
}

int32_t module_lfo_shown(int64_t p, int32_t unit, int32_t tick_len, int32_t tpl) {
    int64_t div = module_lfo_divisor(unit, tick_len, tpl);
    // For every unit, p / divisor runs 0..511 over one cycle, and >> 1 makes it a 0..255 position.
    return (int32_t)(((div > 1 ? p / div : p) >> 1) & 255);
}

void module_show_lfo_position(msynth_module* m, uint32_t ctl, int32_t shown) {
    // Writes and bumps the change counter only when the shown value changes, so a steady position
    // adds no change counts.
    if (ctl >= m->ctls_num || m->ctls[ctl].normal == shown) return;
    m->ctls[ctl].normal = shown;
    module_bump_change(m);
}

// [SECTION] Controller outputs

int32_t module_output_target(uint32_t mod_num, int32_t slot, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    // -1 for a missing module, a slot outside its links, a negative link or a receiver that is
    // gone.
    if (!m || slot < 0 || slot >= m->output_links_num) return -1;
    int32_t r = m->output_links[slot];
    return r >= 0 && msynth_get_module((uint32_t)r, net) ? r : -1;
}

bool module_send_ctl(uint32_t target, const msynth_event* evt, msynth_net* net) {
    msynth_module* t = msynth_get_module(target, net);
    if (!t) return false;
    uint32_t num = evt->ctl.num;
    // Controller numbers below 127 must exist on the target; 127 and above are passed on
    // unchecked.
    if (num < 127 && num >= t->ctls_num) return false;
    // True when the event was queued.
    return msynth_add_event(target, evt, net) != nullptr;
}

// [SECTION] Held notes

void module_held_notes_reset(module_held_notes* h) {
    for (module_held_note& s : h->slots) {
        s.id = -1;
        s.value = 0;
        s.order = 0;
    }
    h->mask = 0;
    h->cursor = 0;
    h->counter = 0;
    h->latest = 0;
}

// The held slot of id, or -1.
static int held_slot(const module_held_notes* h, int32_t id) {
    for (int k = 0; k < MODULE_HELD_NOTES; k++)
        if ((h->mask >> k & 1) && h->slots[k].id == id) return k;
    return -1;
}

static void free_slot(module_held_notes* h, int k) {
    h->slots[k].id = -1;
    h->mask &= ~(1u << k);
}

void module_held_note_on(module_held_notes* h, int32_t id, int32_t value) {
    int slot = 0;
    if (h->mask == 0) {
        h->cursor = 0;
    } else {
        // An id that is already held is freed first, so a repeated note-on moves to a new slot
        // rather than being held twice.
        int old = held_slot(h, id);
        if (old >= 0) free_slot(h, old);
        // Every slot held: the one after the cursor gives its note up.
        slot = (h->cursor + 1) % MODULE_HELD_NOTES;
        for (int i = 0; i < MODULE_HELD_NOTES; i++) {
            int k = (h->cursor + i) % MODULE_HELD_NOTES;
            if (!(h->mask >> k & 1)) {
                slot = k;
                break;
            }
        }
        h->cursor = slot;
    }
    h->slots[slot].id = id;
    h->slots[slot].value = value;
    // order rises with every note-on, so the newest held note has the largest order.
    h->slots[slot].order = h->counter++;
    h->latest = slot;
    h->mask |= 1u << slot;
}

bool module_held_note_off(module_held_notes* h, int32_t id) {
    int k = held_slot(h, id);
    if (k < 0) return false;
    free_slot(h, k);
    // latest becomes the held slot with the largest order; when nothing is held it stays as it
    // was.
    for (int s = 0; s < MODULE_HELD_NOTES; s++) {
        if (!(h->mask >> s & 1)) continue;
        if (!(h->mask >> h->latest & 1) || h->slots[s].order >= h->slots[h->latest].order) h->latest = s;
    }
    return true;
}

bool module_held_note_set(module_held_notes* h, int32_t id, int32_t value) {
    int k = held_slot(h, id);
    if (k < 0) return false;
    h->slots[k].value = value;
    // True only for the latest note, so value changes of older held notes are stored but not sent.
    return k == h->latest;
}

int64_t module_held_notes_event(module_held_notes* h, const msynth_event* evt, int32_t value,
                                bool* send) {
    *send = false;
    if (evt->command == MSYNTH_CMD_NOTE_ON) {
        module_held_note_on(h, evt->id, value);
        *send = true;
        return 1;
    }
    // Note-offs and changes arriving with nothing held are ignored and return 0.
    if (!h->mask) return 0;
    *send = evt->command == MSYNTH_CMD_NOTE_OFF ? module_held_note_off(h, evt->id)
                                                : module_held_note_set(h, evt->id, value);
    return 1;
}

// [SECTION] Curve editors

void* module_sized_chunk(uint32_t mod_num, uint32_t num, uint64_t size, msynth_net* net) {
    uint64_t have = 0;
    // NULL when the chunk is missing or shorter than size, so callers can index size bytes.
    if (msynth_get_chunk_info(mod_num, num, net, &have, nullptr, nullptr) != 0 || have < size)
        return nullptr;
    return msynth_get_chunk(mod_num, num, net);
}

// Sets points a..b inclusive on a straight line in 15-bit fixed point, in either direction, with b
// set exactly to vb. Example: from point 0 at 0 to point 4 at 100 gives 0, 25, 50, 75, 100; when a
// == b only that point is set.
template <class T> static void curve_line(T* points, int a, int va, int b, int vb) {
    int dir = b >= a ? 1 : -1;
    int span = (b - a) * dir;
    int64_t v = (int64_t)va << 15;
    int64_t step = span ? ((int64_t)(vb - va) << 15) / span : 0;
    for (int k = a; k != b; k += dir, v += step) points[k] = (T)(v >> 15);
    points[b] = (T)vb;
}

// Two passes of three-point means. prev keeps the old value of the left neighbour, so each point
// averages unsmoothed values. The end points stay, and fewer than three points change nothing.
template <class T> static void curve_smooth(T* points, int n) {
    for (int pass = 0; pass < 2; pass++) {
        int prev = n > 0 ? points[0] : 0;
        for (int j = 1; j < n - 1; j++) {
            int cur = points[j];
            points[j] = (T)((prev + cur + points[j + 1]) / 3);
            prev = cur;
        }
    }
}

void module_curve_line(uint16_t* p, int a, int va, int b, int vb) { curve_line(p, a, va, b, vb); }
void module_curve_line(uint8_t* p, int a, int va, int b, int vb) { curve_line(p, a, va, b, vb); }
void module_curve_smooth(uint16_t* p, int n) { curve_smooth(p, n); }
void module_curve_smooth(uint8_t* p, int n) { curve_smooth(p, n); }

int module_curve_load(const char* path, void* dst, uint32_t size) {
    kfs_fd f = kfs_open(path, "rb");
    if (!f) return -1;
    // The count read is not checked: a short file fills only the start of dst and still returns 0.
    // Only a file that cannot be opened gives -1.
    kfs_read(dst, 1, size, f);
    kfs_close(f);
    return 0;
}

// Written beside the target and renamed over it: a failed save keeps the old file whole.
int module_curve_save(const char* path, const void* src, uint32_t size) {
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf);
    if (!f) return -1;
    // Returns 0 only when every byte was written and the safe close succeeded.
    bool whole = kfs_write(src, 1, size, f) == size;
    return kfs_safe_close(&sf, whole) == 0 && whole ? 0 : -1;
}

// [SECTION] Render helpers

void module_set_channels(uint32_t mod_num, int count, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    // Inputs and outputs are set together, and the output count alone decides whether anything
    // changes.
    if (!m || m->output_num == count) return;
    msynth_set_number_of_inputs(count, mod_num, net);
    msynth_set_number_of_outputs(count, mod_num, net);
}

void module_bump_change(msynth_module* m) {
    // Atomic so concurrent increments are not lost; the order is relaxed, since only the count
    // matters. The 16-bit counter wraps.
    std::atomic_ref<uint16_t>(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

void module_new_lines(float** lines, int n, int32_t len, const char* tag) {
    for (int i = 0; i < n; i++) {
        lines[i] = (float*)kmem_new((uint64_t)len * sizeof(float), tag);
        // A failed allocation leaves that line NULL.
        if (lines[i]) memset(lines[i], 0, (size_t)len * sizeof(float));
    }
}

void module_clear_lines(float* const* lines, int n, int32_t len, uint8_t* clean) {
    // clean skips zeroing again until the caller clears it.
    if (!*clean)
        for (int i = 0; i < n; i++)
            if (lines[i]) memset(lines[i], 0, (size_t)len * sizeof(float));
    *clean = 1;
}

bool module_grow_lines(float** lines, int n, int32_t old_len, int32_t new_len, const char* tag) {
    // At most two lines, since grown has two entries. Every new line is allocated before any old
    // one is touched, so on failure the new ones are freed and the old lines stay as they were.
    float* grown[2] = {nullptr, nullptr};
    for (int c = 0; c < n; c++) {
        grown[c] = (float*)kmem_new((uint64_t)new_len * sizeof(float), tag);
        if (grown[c]) continue;
        for (int k = 0; k < c; k++) kmem_free(grown[k]);
        return false;
    }
    // The first min(old_len, new_len) samples are kept and the rest are zeroed.
    int32_t keep = std::clamp(old_len, 0, new_len);
    for (int c = 0; c < n; c++) {
        if (lines[c] && keep > 0) memcpy(grown[c], lines[c], (size_t)keep * sizeof(float));
        memset(grown[c] + keep, 0, (size_t)(new_len - keep) * sizeof(float));
        kmem_free(lines[c]);
        lines[c] = grown[c];
    }
    return true;
}

// [SECTION] Texts

const char* module_info_text(const char* english, const char* russian) {
    const char* lang = klocale_get_lang();
    // Russian when the locale contains ru_, otherwise English.
    return lang && strstr(lang, "ru_") ? russian : english;
}

// ---- Controller tables ----------------------------------------------------------------------

void module_register_ctls(uint32_t mod_num, const module_ctl_row* rows, uint32_t count,
                          int32_t* values, msynth_net* net) {
    // Storage is sized first, and each controller is then registered against values[i]. A row
    // whose text is 0 uses its name instead.
    msynth_resize_ctls_storage(mod_num, count, net);
    for (uint32_t i = 0; i < count; i++) {
        const module_ctl_row& r = rows[i];
        msynth_register_ctl(mod_num, r.text ? msynth_get_text(r.text) : r.name, r.label, r.min,
                            r.max, r.def, r.type, &values[i], r.normal, r.group, net);
    }
}
