// msynth/msynth_ctl.cpp: controllers (registration, limits, event scale <-> own range, value
// texts) and MIDI bindings: the binding table, incoming MIDI messages, the MIDI-in list.
// Declarations: msynth_ctl.h; records: msynth.h; the render that stores values: msynth_render.cpp.
//
// Binding flow: msynth_set_ctl_midi_in puts (ctl << 16) | module under the key of the
// binding ("037" = channel 0, kind 3, CC 7) -> the song engine decodes a MIDI message ->
// msynth_handle_ctl_midi_in looks its key up, shapes the value (curve, trigger, toggle,
// range) and queues MSYNTH_CMD_SET_GLOBAL_CTL -> the render stores it with msynth_set_ctl.
#include "msynth/msynth_ctl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/ksymtab.h"
#include "base/text_convert.h"
#include "engine/brenix_record.h"
#include "msynth/msynth_dsp.h"

constexpr int KEY_SIZE = 8;  // channel digit, kind digit, up to 4 number digits, NUL

// [SECTION] Helpers

static uint32_t ctl_records(const msynth_module* m) {
    return (uint32_t)(kmem_get_size(m->ctls) / sizeof(msynth_ctl));
}

// The counted controller ctl of a module, or NULL.
static msynth_ctl* get_ctl(uint32_t mod_num, uint32_t ctl, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || ctl >= m->ctls_num || ctl >= ctl_records(m)) return nullptr;
    return &m->ctls[ctl];
}

static void warn_normal(const msynth_ctl* c) {
    if (c->normal > c->max)
        klog_printf("WARNING: ctl_normal_value > ctl_max in %s\n", c->name ? c->name : "");
}

// Makes room for n records; false when memory runs out (the old block stays).
static bool grow_ctls(msynth_module* m, uint32_t n) {
    if (n <= ctl_records(m)) return true;
    msynth_ctl* grown = (msynth_ctl*)kmem_resize2(m->ctls, (uint64_t)n * sizeof(msynth_ctl));
    if (!grown) return false;
    m->ctls = grown;
    return true;
}

// The shown state and the change counter are read and cleared by the views, and changed by
// the render too: atomic operations as theirs (msynth_render.cpp).
static void set_vstate(msynth_module* m, uint8_t bits, bool on) {
    std::atomic_ref<uint8_t> v(m->vstate);
    uint8_t old = on ? v.fetch_or(bits, std::memory_order_relaxed)
                     : v.fetch_and((uint8_t)~bits, std::memory_order_relaxed);
    if ((old & bits) == (on ? bits : 0)) return;
    std::atomic_ref<uint16_t>(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

// Key text of a binding: channel digit, kind digit, and for kinds 1-6 the number in
// hexadecimal. False for kind 0 and for kinds no message carries (corrupt files).
static bool binding_key(uint32_t kind, uint32_t channel, uint32_t number, char* key) {
    if (kind < MSYNTH_MIDI_NOTE || kind > MSYNTH_MIDI_PITCH_BEND) return false;
    // One digit per field keeps keys unambiguous; messages carry channels 0..15 only.
    key[0] = int_to_hex_char((int)(channel & 0x0F));
    key[1] = int_to_hex_char((int)kind);
    if (kind <= MSYNTH_MIDI_PROGRAM_CHANGE) hex_int_to_string(number & 0xFFFF, key + 2);
    else key[2] = 0;
    return true;
}

static bool ctl_key(const msynth_ctl* c, char* key) {
    return binding_key(c->midi_binding & 0xFF, (c->midi_binding >> 8) & 0xFF, c->midi_pars & 0xFFFF, key);
}

static uint32_t entry_count(const int32_t* entries) {
    return (uint32_t)(kmem_get_size(entries) / sizeof(int32_t));
}

// Empties every entry equal to value under key.
static void clear_entries(const char* key, int32_t value, msynth_net* net) {
    ksymtab_item* it = ksymtab_lookup(key, -1, false, 0, nullptr, nullptr, net->midi_bindings);
    if (!it) return;
    int32_t* e = (int32_t*)it->ptr;
    for (uint32_t i = 0, n = entry_count(e); i < n; i++)
        if (e[i] == value) e[i] = -1;
}

// Adds value under key: into the first empty entry, or one more entry. A value already
// there is not added twice. False when memory runs out.
static bool add_entry(const char* key, int32_t value, msynth_net* net) {
    ksymtab_item* it = ksymtab_lookup(key, -1, true, 0, nullptr, nullptr, net->midi_bindings);
    if (!it) return false;
    int32_t* e = (int32_t*)it->ptr;
    uint32_t n = entry_count(e);
    int32_t free_entry = -1;
    for (uint32_t i = 0; i < n; i++) {
        if (e[i] == value) return true;
        if (e[i] == -1 && free_entry < 0) free_entry = (int32_t)i;
    }
    if (free_entry < 0) {
        int32_t* grown = (int32_t*)kmem_resize(e, (uint64_t)(n + 1) * sizeof(int32_t));
        if (!grown) return false;
        it->ptr = e = grown;
        free_entry = (int32_t)n;
    }
    e[free_entry] = value;
    return true;
}

static bool any_binding(const msynth_module* m) {
    for (uint32_t c = 0, n = ctl_records(m); c < n; c++)
        if (m->ctls[c].midi_binding & 0xFF) return true;
    return false;
}

// A message value on the event scale: 14-bit (bit 15 set) or 7-bit; 127 and 16383 give 0x8000.
static int32_t midi_value(uint32_t v) {
    if (v & 0x8000) return (int32_t)(((v & 0x3FFF) << 15) / 16383);
    return (int32_t)(((v & 0x7F) << 15) / 127);
}

static int32_t raw_value(const msynth_ctl_midi_event* evt) {
    switch (evt->kind) {
    case MSYNTH_MIDI_NOTE:
    case MSYNTH_MIDI_KEY_PRESSURE:
    case MSYNTH_MIDI_CONTROL_CHANGE:
    case MSYNTH_MIDI_NRPN:
    case MSYNTH_MIDI_RPN:              return midi_value(evt->val);
    case MSYNTH_MIDI_PROGRAM_CHANGE:   return (int32_t)MSYNTH_CTL_VALUE_MAX;
    case MSYNTH_MIDI_CHANNEL_PRESSURE:
    case MSYNTH_MIDI_PITCH_BEND:       return midi_value(evt->num);
    default:                           return 0;
    }
}

static int32_t lower_bound(const msynth_ctl* c) { return (int32_t)((c->midi_pars >> 16) & 0xFF); }
static int32_t upper_bound(const msynth_ctl* c) { return (int32_t)((c->midi_pars >> 24) & 0xFF); }

// Once per block the toggle states follow the variables, so changes made elsewhere
// (pattern, view, loader) count; presses within one block flip the state in turn.
static void sync_toggles(msynth_module* m, msynth_net* net) {
    if (m->toggle_stamp == net->block_counter) return;
    m->toggle_stamp = net->block_counter;
    for (uint32_t i = 0; i < m->ctls_num && i < ctl_records(m); i++) {
        msynth_ctl* c = &m->ctls[i];
        if (!c->val) continue;
        int64_t off = c->min + ((int64_t)c->max - c->min) * lower_bound(c) / 200;
        c->midi_toggle = *c->val != off;
    }
}

// The curve step: the shaped x, or -1 when the message ends here (a toggle release).
static int32_t shape_value(int32_t x, msynth_ctl* c, msynth_module* m, msynth_net* net) {
    uint32_t curve = (c->midi_binding >> 16) & 0xFF;
    switch (curve) {
    case MSYNTH_MIDI_CURVE_FAST:
    case MSYNTH_MIDI_CURVE_SLOW:
    case MSYNTH_MIDI_CURVE_S:       return msynth_apply_curve(x, (int)curve);
    case MSYNTH_MIDI_CURVE_TRIGGER: return x > 0x3FFF ? (int32_t)MSYNTH_CTL_VALUE_MAX : 0;
    case MSYNTH_MIDI_CURVE_TOGGLE:
        sync_toggles(m, net);
        if (x <= 0x3FFF) return -1;
        c->midi_toggle = !c->midi_toggle;
        return c->midi_toggle ? (int32_t)MSYNTH_CTL_VALUE_MAX : 0;
    default:                        return x;
    }
}

// The record of a MIDI-bound controller move, while the song records.
static void record_ctl_move(uint32_t ctl, uint16_t value, uint32_t mod_num, msynth_net* net) {
    brenix_engine* e = net->host;
    if (e) brenix_record_write_ctl(ctl, value, mod_num, e);
}

// One table entry: the bound controller moves by x (event scale) at offset.
static void apply_entry(int32_t entry, int32_t x, int32_t offset, msynth_net* net) {
    uint32_t mod_num = (uint32_t)entry & 0xFFFF;
    uint32_t ctl = (uint32_t)entry >> 16;
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || ctl >= m->ctls_num || ctl >= ctl_records(m)) return;
    msynth_ctl* c = &m->ctls[ctl];
    x = shape_value(x, c, m, net);
    if (x < 0) return;
    int32_t lower = lower_bound(c);
    int64_t v = ((int64_t)lower * 0x8000 + (int64_t)x * (upper_bound(c) - lower)) / 200;
    if (c->type == MSYNTH_CTL_DIRECT) v = c->min + ((v * ((int64_t)c->max - c->min)) >> 15);

    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    evt.offset = offset;
    evt.ctl.num = (uint16_t)ctl;
    evt.ctl.val = (uint16_t)v;
    msynth_add_event(mod_num, &evt, net);
    set_vstate(m, MSYNTH_VSTATE_MIDI_CTL, true);
    record_ctl_move(ctl, evt.ctl.val, mod_num, net);
}

// [SECTION] Controllers

void msynth_resize_ctls_storage(uint32_t mod_num, uint32_t n, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || grow_ctls(m, n)) return;
    klog_printf("msynth_resize_ctls_storage() error: %u controllers for %s\n", n, m->name);
    m->ctls_num = 0;
    m->ctls_set_counter++;
}

int msynth_register_ctl(uint32_t mod_num, const char* name, const char* label, int32_t min,
                        int32_t max, int32_t def, int type, int32_t* var, int32_t normal,
                        int group, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return -1;
    // The module relies on its variable starting at the default, counted or not.
    if (var) *var = def;
    int num = (int)m->ctls_num;
    if (m->ctls_num >= MSYNTH_MAX_CTLS) {
        klog_printf("Controllers count limit for %s\n", m->name);
        return num;
    }
    if (m->ctls_num >= ctl_records(m)) {
        klog_printf("Ctls storage resize for %s\n", m->name);
        if (!grow_ctls(m, m->ctls_num + 1)) return -1;
    }
    msynth_ctl* c = &m->ctls[num];
    memset(c, 0, sizeof(*c));
    c->name = name;
    c->label = label;
    c->min = min;
    c->max = max;
    c->def = def;
    c->val = var;
    c->normal = normal;
    c->type = (uint8_t)type;
    c->group = (uint8_t)group;
    c->midi_pars = MSYNTH_CTL_MIDI_PARS_DEFAULT;
    warn_normal(c);
    m->ctls_num++;
    m->ctls_set_counter++;
    return num;
}

void msynth_set_ctls_count(uint32_t mod_num, int n, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return;
    if (n > MSYNTH_MAX_CTLS) {
        klog_printf("Controllers count limit for %s\n", m->name);
        n = MSYNTH_MAX_CTLS;
    }
    if (n <= 0) {
        if (!m->ctls) return;
        n = 0;
    }
    if (!grow_ctls(m, (uint32_t)n)) {
        klog_printf("msynth_set_ctls_count() error: %d controllers for %s\n", n, m->name);
        n = (int)std::min<uint32_t>((uint32_t)n, ctl_records(m));
    }
    m->ctls_num = (uint32_t)n;
    m->ctls_set_counter++;
}

void msynth_change_ctl_limits(uint32_t mod_num, uint32_t ctl, int32_t min, int32_t max,
                              int32_t normal, msynth_net* net) {
    msynth_ctl* c = get_ctl(mod_num, ctl, net);
    if (!c) return;
    if (min >= 0) c->min = min;
    if (max >= 0) c->max = max;
    if (normal >= 0) c->normal = normal;
    warn_normal(c);
    if (c->val) {
        // Max wins when the limits cross, as a clamp to max applied last.
        if (*c->val < c->min) *c->val = c->min;
        if (*c->val > c->max) *c->val = c->max;
    }
    msynth_get_module(mod_num, net)->ctls_set_counter++;
}

void msynth_set_ctl_show_offset(uint32_t mod_num, uint32_t ctl, int32_t offset, msynth_net* net) {
    msynth_ctl* c = get_ctl(mod_num, ctl, net);
    if (c) c->show_offset = offset;
}

int msynth_normalize_ctl_value(uint32_t mod_num, int ctl, int value, int zero_based,
                               msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return -1;
    int64_t result;
    if (ctl >= 0 && (uint32_t)ctl < m->ctls_num && (uint32_t)ctl < ctl_records(m)) {
        const msynth_ctl* c = &m->ctls[ctl];
        int64_t v = value;
        if (!zero_based) v -= (int64_t)c->show_offset + c->min;
        if (c->type == MSYNTH_CTL_DIRECT) {
            result = v + c->min;
        } else {
            // 32-bit unsigned as the scale is defined; +1 where the division cut a remainder
            // that storing would not give back.
            uint32_t range = (uint32_t)c->max - (uint32_t)c->min;
            uint32_t d = (uint32_t)v << 15;
            if (range) d /= range;
            result = ((int64_t)(((uint64_t)range * d) >> 15) < v) ? (int64_t)d + 1 : (int64_t)d;
        }
    } else {
        int midi = ctl - 127;
        if (midi < 0) result = value;
        else if (midi < 32) result = (int64_t)value * 2;    // 14-bit controller, 0..16383
        else result = (int64_t)value * 256;                 // 7-bit controller, 0..127
    }
    // Compared as unsigned: a negative result caps at the top too.
    return (int)std::min<uint32_t>((uint32_t)result, MSYNTH_CTL_VALUE_MAX);
}

void msynth_get_ctl_value_text(uint32_t mod_num, uint32_t ctl, int value, char* buffer,
                               msynth_net* net) {
    const msynth_ctl* c = get_ctl(mod_num, ctl, net);
    if (!c || !buffer) return;
    int64_t v = std::clamp<int64_t>(value, 0, MSYNTH_CTL_VALUE_MAX);
    // 64-bit: extreme ranges and offsets must not overflow.
    long long n = c->min + ((((int64_t)c->max - c->min) * v) >> 15);
    long long shown = n + c->show_offset;
    if (!c->label || !c->label[0]) {
        snprintf(buffer, MSYNTH_CTL_TEXT_SIZE, "%lld", shown);
    } else if (c->type == MSYNTH_CTL_DIRECT && strchr(c->label, ';')) {
        char item[MSYNTH_CTL_TEXT_SIZE - 32];  // room for the number in front
        kmem_get_str_field(item, sizeof(item), c->label, ';', (int)std::clamp<long long>(n, -1, INT32_MAX));
        snprintf(buffer, MSYNTH_CTL_TEXT_SIZE, "%lld %s", n, item);
    } else {
        snprintf(buffer, MSYNTH_CTL_TEXT_SIZE, "%lld %s", shown, c->label);
    }
}

void msynth_set_ctl(msynth_module* m, const msynth_event* evt) {
    if (!m || !evt) return;
    if (evt->command != MSYNTH_CMD_SET_LOCAL_CTL && evt->command != MSYNTH_CMD_SET_GLOBAL_CTL) return;
    uint32_t num = evt->ctl.num;
    if (num >= m->ctls_num || num >= ctl_records(m)) return;
    msynth_ctl* c = &m->ctls[num];
    if (!c->val) return;
    uint32_t v = std::min<uint32_t>(evt->ctl.val, MSYNTH_CTL_VALUE_MAX);
    int32_t  x;
    if (c->type == MSYNTH_CTL_DIRECT) {
        x = std::min(std::max((int32_t)v, c->min), c->max);
    } else {
        // Unsigned 32-bit product and sum, wrapping as the scale is defined.
        uint32_t step = (v * ((uint32_t)c->max - (uint32_t)c->min)) >> 15;
        x = (int32_t)((uint32_t)c->min + step);
    }
    // Events store on the audio thread while panels and sliders read the value.
    std::atomic_ref<int32_t>(*c->val).store(x, std::memory_order_relaxed);
}

// [SECTION] MIDI bindings

int msynth_set_ctl_midi_in(uint32_t mod_num, uint32_t ctl, uint32_t binding, uint32_t pars,
                           msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || ctl >= ctl_records(m)) return -1;
    if ((net->flags & MSYNTH_NET_NO_MIDI) || !net->midi_bindings) return 0;
    msynth_ctl* c = &m->ctls[ctl];
    int32_t value = (int32_t)((ctl << 16) | mod_num);
    char key[KEY_SIZE];
    if (ctl_key(c, key)) clear_entries(key, value, net);

    c->midi_binding = binding;
    c->midi_pars = pars;
    int rv = 0;
    if (ctl_key(c, key) && !add_entry(key, value, net)) {
        klog_printf("msynth_set_ctl_midi_in() error: no memory for %s\n", key);
        c->midi_binding = 0;
        rv = -1;
    }
    set_vstate(m, MSYNTH_VSTATE_MIDI_IN, any_binding(m));
    return rv;
}

void msynth_handle_ctl_midi_in(const msynth_ctl_midi_event* evt, int32_t offset, msynth_net* net) {
    if (!evt || !net || (net->flags & MSYNTH_NET_NO_MIDI) || !net->midi_bindings) return;
    char key[KEY_SIZE];
    if (!binding_key((uint32_t)evt->kind, evt->channel, evt->num, key)) return;
    ksymtab_item* it = ksymtab_lookup(key, -1, false, 0, nullptr, nullptr, net->midi_bindings);
    if (!it || !it->ptr) return;
    int32_t x = raw_value(evt);
    const int32_t* e = (const int32_t*)it->ptr;
    for (uint32_t i = 0, n = entry_count(e); i < n; i++)
        if (e[i] != -1) apply_entry(e[i], x, offset, net);
}

void msynth_handle_midi_in_flags(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || (net->flags & MSYNTH_NET_NO_MIDI)) return;
    int32_t* list = net->midi_in_list;
    int32_t size = (int32_t)(kmem_get_size(list) / sizeof(int32_t));
    for (int32_t i = 0; i < size; i++)
        if (list[i] == (int32_t)mod_num) list[i] = 0;
    // Module 0 is the free mark, so Output cannot be listed.
    if ((m->midi_in_flags & MSYNTH_MODULE_INPUT_MIDI) && mod_num != 0) {
        int32_t at = net->midi_in_count;
        for (int32_t i = 0; i < net->midi_in_count && i < size; i++) {
            if (list[i] == 0) {
                at = i;
                break;
            }
        }
        if (at >= size) {
            int32_t* grown = (int32_t*)kmem_resize2(list, (uint64_t)(size + 4) * sizeof(int32_t));
            if (grown) {
                list = net->midi_in_list = grown;
                size += 4;
            } else {
                klog_printf("msynth_handle_midi_in_flags() error: no memory for %s\n", m->name);
            }
        }
        if (at < size) list[at] = (int32_t)mod_num;
    }
    int32_t count = 0;
    for (int32_t i = 0; i < size; i++)
        if (list[i] != 0) count = i + 1;
    net->midi_in_count = count;
    if (count == 0) {
        kmem_free(net->midi_in_list);
        net->midi_in_list = nullptr;
    }
}
