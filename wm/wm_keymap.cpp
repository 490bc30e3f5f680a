// wm/wm_keymap.cpp: the keymap of shortcuts: sections and actions, binding and releasing
// slots through each section's binding table, lookup, the MIDI notes taken by shortcuts
// and the profile form. Records and flags: wm_keymap.h.
//
// A binding's text form is the key of the section's table: "MMKKK" in upper-case hex
// (modifiers in two digits, then the key) or, with parameters, "%x %x %x %x" (key,
// modifiers, par1, par2). The table entry holds the action the key means, -1 once
// released. Every change of an entry goes through point_entry, which keeps the MIDI note
// counts and the note bits (read by the audio thread) in step with the live entries.
#include "wm/wm_keymap.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ksymtab.h"
#include "base/text_convert.h"
#include "wm/wm.h"

constexpr int SECTION_BUCKETS = 1543;
constexpr int TEXT_FORM_SIZE = 48;       // "%x %x %x %x" of four 32-bit numbers, terminated
constexpr int PROFILE_KEY_SIZE = 256;
constexpr int PROFILE_VALUE_SIZE = 4 * 5 * 9 + 1;  // four slots of five numbers and spaces
constexpr int LOAD_NUMBERS = 20;         // numbers read from one profile value
constexpr int SLOT_WITH_PARAMS = 100;    // slot marker of a five-number group

// [SECTION] Helpers

static wm_keymap* keymap_of(wm_keymap* km, window_manager* wm) {
    if (km) return km;
    return wm ? wm->keymap : nullptr;
}

static int section_count(const wm_keymap* km) {
    return (int)(kmem_get_size(km->sections) / sizeof(wm_keymap_section));
}

static int action_count(const wm_keymap_section* s) {
    return (int)(kmem_get_size(s->actions) / sizeof(wm_keymap_action));
}

// A section that was added (it has its binding table); NULL otherwise.
static wm_keymap_section* section_at(wm_keymap* km, int section) {
    if (!km || section < 0 || section >= section_count(km)) return nullptr;
    wm_keymap_section* s = &km->sections[section];
    return s->bindings ? s : nullptr;
}

static wm_keymap_action* action_at(wm_keymap_section* s, int action) {
    if (!s || action < 0 || action >= action_count(s)) return nullptr;
    return &s->actions[action];
}

static bool is_empty(const wm_keymap_binding& b) {
    return b.key == 0 && b.modifiers == 0 && b.par1 == 0 && b.par2 == 0;
}

static bool same_binding(const wm_keymap_binding& a, const wm_keymap_binding& b) {
    return a.key == b.key && a.modifiers == b.modifiers && a.par1 == b.par1 && a.par2 == b.par2;
}

static bool is_midi_key(int key) { return key >= KEY_MIDI_NOTE && key <= KEY_MIDI_PROG; }

// The text form; long when asked for, else "MM" then the key in upper-case hex.
static void text_form(const wm_keymap_binding& b, bool long_form, char* out) {
    uint32_t key = (uint16_t)b.key;
    if (long_form) {
        snprintf(out, TEXT_FORM_SIZE, "%x %x %x %x", key, b.modifiers, b.par1, b.par2);
        return;
    }
    out[0] = int_to_hex_char(b.modifiers >> 4);
    out[1] = int_to_hex_char(b.modifiers);
    hex_int_to_string(key, out + 2);
}

// Binding and release use the long form whenever a parameter is set.
static void bind_form(const wm_keymap_binding& b, char* out) {
    text_form(b, b.par1 != 0 || b.par2 != 0, out);
}

// The note count of a MIDI note binding moves by delta; its bit follows whether any is left.
static void count_note(wm_keymap* km, const wm_keymap_binding& b, int delta) {
    if (b.key != KEY_MIDI_NOTE) return;
    uint32_t note = b.par1 & 0xFFFF;
    if (note >= KEYMAP_MIDI_NOTES) return;
    uint16_t& n = km->midi_note_bindings[note];
    if (delta < 0 && n == 0) return;
    n = (uint16_t)(n + delta);
    std::atomic_ref<uint32_t> word(km->midi_notes[note >> 5]);
    uint32_t bit = 1u << (note & 31);
    if (n) word.fetch_or(bit, std::memory_order_release);
    else word.fetch_and(~bit, std::memory_order_release);
}

// Points a table entry at action (-1: released), counting MIDI notes when its life changes.
static void point_entry(wm_keymap* km, ksymtab_item* it, int32_t action, const wm_keymap_binding& b) {
    bool was = it->value >= 0, now = action >= 0;
    it->value = action;
    if (was != now) count_note(km, b, now ? 1 : -1);
}

// Releases the slot's binding: its entry is -1 when it meant this action. With hand_over
// every other action of the section holding the same binding takes it (the last one wins).
static void release_slot(wm_keymap* km, wm_keymap_section* s, int action, int slot, bool hand_over) {
    const wm_keymap_binding old = s->actions[action].bindings[slot];
    char form[TEXT_FORM_SIZE];
    bind_form(old, form);
    ksymtab_item* it = ksymtab_lookup(form, -1, false, 0, nullptr, nullptr, s->bindings);
    if (it && it->value == action) point_entry(km, it, -1, old);
    if (!hand_over || old.key == 0 || !it) return;
    for (int a = 0, n = action_count(s); a < n; a++) {
        if (a == action) continue;
        for (const wm_keymap_binding& b : s->actions[a].bindings) {
            if (!same_binding(b, old)) continue;
            point_entry(km, it, a, old);
            if (!km->silent)
                klog_printf("Key %x;%x is now attached to action \"%s\"\n", (uint32_t)(uint16_t)old.key,
                            old.modifiers, s->actions[a].title ? s->actions[a].title : "");
            break;
        }
    }
}

// Enters a non-empty binding into the table for action; false when memory runs out.
static bool enter_binding(wm_keymap* km, wm_keymap_section* s, int action, const wm_keymap_binding& b) {
    char form[TEXT_FORM_SIZE];
    bind_form(b, form);
    ksymtab_item* it = ksymtab_lookup(form, -1, true, -1, nullptr, nullptr, s->bindings);
    if (!it) return false;
    int other = it->value;
    if (other >= 0 && other != action && other < action_count(s) && !km->silent) {
        const char* mine = s->actions[action].title;
        const char* theirs = s->actions[other].title;
        klog_printf("Key %x;%x is now attached to action \"%s\" and detached from action \"%s\"\n",
                    (uint32_t)(uint16_t)b.key, b.modifiers, mine ? mine : "", theirs ? theirs : "");
    }
    point_entry(km, it, action, b);
    return true;
}

// [SECTION] Lifetime

wm_keymap* keymap_new(window_manager*) {
    wm_keymap* km = (wm_keymap*)kmem_new(sizeof(wm_keymap), "keymap_new");
    if (km) kmem_zero(km);
    return km;
}

void keymap_remove(wm_keymap* km, window_manager*) {
    if (!km) return;
    for (int i = 0, n = section_count(km); i < n; i++) {
        kmem_free(km->sections[i].actions);
        if (km->sections[i].bindings) ksymtab_remove(km->sections[i].bindings);
    }
    kmem_free(km->sections);
    kmem_free(km);
}

void keymap_silent(wm_keymap* km, int silent, window_manager* wm) {
    km = keymap_of(km, wm);
    if (km) km->silent = silent;
}

// [SECTION] Sections and actions

// The array grown to size bytes, the added bytes zeroed; a first block carries the label.
static void* grow_zeroed(void* block, uint64_t size, const char* label) {
    if (block) return kmem_resize2(block, size);
    void* fresh = kmem_new(size, label);
    if (fresh) kmem_zero(fresh);
    return fresh;
}

int keymap_add_section(wm_keymap* km, const char* title, const char* name, int index,
                       window_manager* wm) {
    km = keymap_of(km, wm);
    if (!km || index < 0 || index < section_count(km)) return -1;
    ksymtab* table = ksymtab_new(SECTION_BUCKETS);
    if (!table) return -1;
    void* grown = grow_zeroed(km->sections, (uint64_t)(index + 1) * sizeof(wm_keymap_section),
                              "keymap_add_section");
    if (!grown) {
        ksymtab_remove(table);
        return -1;
    }
    km->sections = (wm_keymap_section*)grown;
    wm_keymap_section* s = &km->sections[index];
    s->title = title;
    s->name = name;
    s->bindings = table;
    return 0;
}

int keymap_add_action(wm_keymap* km, int section, const char* title, const char* name, int index,
                      window_manager* wm) {
    wm_keymap_section* s = section_at(keymap_of(km, wm), section);
    if (!s || index < 0) return -1;
    if (index >= action_count(s)) {
        void* grown = grow_zeroed(s->actions, (uint64_t)(index + 1) * sizeof(wm_keymap_action),
                                  "keymap_add_action");
        if (!grown) return -1;
        s->actions = (wm_keymap_action*)grown;
    }
    s->actions[index].title = title;
    s->actions[index].name = name;
    return 0;
}

const char* keymap_get_action_title(wm_keymap* km, int section, int action, window_manager* wm) {
    wm_keymap_action* a = action_at(section_at(keymap_of(km, wm), section), action);
    return a ? a->title : nullptr;
}

// [SECTION] Binding and lookup

int keymap_bind_key_with_params(wm_keymap* km, int section, int key, int modifiers, uint32_t par1,
                                uint32_t par2, int action, int slot, uint32_t flags,
                                window_manager* wm) {
    km = keymap_of(km, wm);
    wm_keymap_section* s = section_at(km, section);
    wm_keymap_action* a = action_at(s, action);
    if (!a || slot < 0 || slot >= KEYMAP_SLOTS) return -1;
    if (flags & (KEYMAP_BIND_RELEASE | KEYMAP_BIND_RESET))
        release_slot(km, s, action, slot, flags & KEYMAP_BIND_HAND_OVER);
    wm_keymap_binding b = {(int16_t)key, (uint16_t)(modifiers & KEYMAP_MODIFIERS), par1, par2};
    if (flags & KEYMAP_BIND_RESET) b = a->defaults[slot];
    a->bindings[slot] = b;
    if (flags & KEYMAP_BIND_DEFAULT) a->defaults[slot] = b;
    if (is_empty(b)) return 0;
    return enter_binding(km, s, action, b) ? 0 : -1;
}

int keymap_bind_key(wm_keymap* km, int section, int key, int modifiers, int action, int slot,
                    uint32_t flags, window_manager* wm) {
    return keymap_bind_key_with_params(km, section, key, modifiers, 0, 0, action, slot, flags, wm);
}

int keymap_get_action(wm_keymap* km, int section, int key, int modifiers, uint32_t par1,
                      uint32_t par2, window_manager* wm) {
    wm_keymap_section* s = section_at(keymap_of(km, wm), section);
    if (!s) return -1;
    wm_keymap_binding b = {(int16_t)key, (uint16_t)(modifiers & KEYMAP_MODIFIERS), par1, par2};
    char form[TEXT_FORM_SIZE];
    text_form(b, is_midi_key(key) && (par1 != 0 || par2 != 0), form);
    ksymtab_item* it = ksymtab_lookup(form, -1, false, 0, nullptr, nullptr, s->bindings);
    return it ? it->value : -1;
}

wm_keymap_binding* keymap_get_binding(wm_keymap* km, int section, int action, int slot,
                                      window_manager* wm) {
    wm_keymap_action* a = action_at(section_at(keymap_of(km, wm), section), action);
    if (!a || slot < 0 || slot >= KEYMAP_SLOTS) return nullptr;
    wm_keymap_binding* b = &a->bindings[slot];
    return b->key == 0 && b->modifiers == 0 ? nullptr : b;
}

int keymap_midi_note_used(wm_keymap* km, int note, window_manager* wm) {
    km = keymap_of(km, wm);
    if (!km || note < 0 || note >= KEYMAP_MIDI_NOTES) return 0;
    uint32_t word = std::atomic_ref<uint32_t>(km->midi_notes[note >> 5]).load(std::memory_order_acquire);
    return (word >> (note & 31)) & 1;
}

// [SECTION] Profile form

static void profile_key(const wm_keymap_section& s, const wm_keymap_action& a, char* out) {
    snprintf(out, PROFILE_KEY_SIZE, "%s_%s", s.name, a.name);
}

// The slots that differ from their defaults: "slot key mods " or, with parameters,
// "slot+100 key mods par1 par2 ".
static void profile_value(const wm_keymap_action& a, char* out) {
    size_t len = 0;
    out[0] = 0;
    for (int i = 0; i < KEYMAP_SLOTS; i++) {
        const wm_keymap_binding& b = a.bindings[i];
        if (same_binding(b, a.defaults[i])) continue;
        uint32_t key = (uint16_t)b.key;
        int n = b.par1 || b.par2
                    ? snprintf(out + len, PROFILE_VALUE_SIZE - len, "%x %x %x %x %x ", i + SLOT_WITH_PARAMS,
                               key, b.modifiers, b.par1, b.par2)
                    : snprintf(out + len, PROFILE_VALUE_SIZE - len, "%x %x %x ", i, key, b.modifiers);
        if (n > 0) len += (size_t)n;
    }
}

int keymap_save(wm_keymap* km, kprofile_data* profile, window_manager* wm) {
    km = keymap_of(km, wm);
    if (!km) return -1;
    char key[PROFILE_KEY_SIZE];
    char value[PROFILE_VALUE_SIZE];
    for (int si = 0, sn = section_count(km); si < sn; si++) {
        const wm_keymap_section& s = km->sections[si];
        if (!s.name) continue;
        for (int ai = 0, an = action_count(&s); ai < an; ai++) {
            const wm_keymap_action& a = s.actions[ai];
            if (!a.name) continue;
            profile_key(s, a, key);
            profile_value(a, value);
            if (value[0]) kprofile_set_str_value(key, value, profile);
            else kprofile_remove_key(key, profile);
        }
    }
    return kprofile_save(profile) == 0 ? 0 : -1;
}

// The hexadecimal numbers of a profile value that are followed by a space (at most 20).
static int read_numbers(const char* text, uint32_t* numbers) {
    int count = 0;
    char token[16];
    while (*text && count < LOAD_NUMBERS) {
        const char* space = strchr(text, ' ');
        if (!space) break;  // a last number without its space is not read
        size_t len = (size_t)(space - text);
        if (len > 0) {
            size_t n = len < sizeof(token) - 1 ? len : sizeof(token) - 1;
            memcpy(token, text, n);
            token[n] = 0;
            numbers[count++] = (uint32_t)hex_string_to_int(token);
        }
        text = space + 1;
    }
    return count;
}

// One action's profile value: groups of three (slot, key, mods) or, for a slot marker
// above 99, five numbers; missing numbers count as 0 and slots outside 0-3 are skipped.
static void load_action(wm_keymap* km, wm_keymap_section* s, int action, const char* text) {
    uint32_t nums[LOAD_NUMBERS];
    int count = read_numbers(text, nums);
    auto at = [&](int i) { return i < count ? nums[i] : 0u; };
    wm_keymap_action* a = &s->actions[action];
    for (int i = 0; i < count;) {
        uint32_t c = nums[i];
        bool params = c >= SLOT_WITH_PARAMS;
        int slot = params ? (int)(c - SLOT_WITH_PARAMS) : (int)c;
        wm_keymap_binding b = {(int16_t)at(i + 1), (uint16_t)(at(i + 2) & KEYMAP_MODIFIERS),
                               params ? at(i + 3) : 0u, params ? at(i + 4) : 0u};
        i += params ? 5 : 3;
        if (slot < 0 || slot >= KEYMAP_SLOTS) continue;
        release_slot(km, s, action, slot, false);
        a->bindings[slot] = b;
        if (!is_empty(b)) enter_binding(km, s, action, b);
    }
}

int keymap_load(wm_keymap* km, kprofile_data* profile, window_manager* wm) {
    km = keymap_of(km, wm);
    if (!km) return -1;
    char key[PROFILE_KEY_SIZE];
    for (int si = 0, sn = section_count(km); si < sn; si++) {
        wm_keymap_section* s = section_at(km, si);
        if (!s || !s->name) continue;
        for (int ai = 0, an = action_count(s); ai < an; ai++) {
            if (!s->actions[ai].name) continue;
            profile_key(*s, s->actions[ai], key);
            const char* text = kprofile_get_str_value(key, nullptr, profile);
            if (text) load_action(km, s, ai, text);
        }
    }
    return 0;
}
