// engine/brenix_action_module.cpp: the actions on the module net: a module's place, flags,
// tuning, name, colour, layer, scale, visualisation and MIDI input, links, adding,
// removing, changing, loading and exchanging modules through module images, controller
// MIDI bindings, and the merge of a project (a project image). Dispatch: brenix_action.cpp.
//
// Index: [SECTION] Helpers - Module fields - Links and MIDI - Module images - Exchange -
// Merged project.
#include <algorithm>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_action_types.h"
#include "engine/brenix_module_file.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_proj_load.h"
#include "msynth/msynth_ctl.h"
#include "msynth/msynth_types.h"

constexpr uint32_t UNMUTE_MASK = MSYNTH_FLAG_MUTE | MSYNTH_FLAG_SOLO | MSYNTH_FLAG_BYPASS;
// Flags that say whether a module is alive; no flag action may set or clear them.
constexpr uint32_t LIFE_FLAGS = MSYNTH_FLAG_EXISTS | MSYNTH_FLAG_OUTPUT | MSYNTH_FLAG_INITIALIZED | MSYNTH_FLAG_MUTEX;
constexpr uint32_t IMAGE_PLAIN = 0;                         // module writer flags: no position, no links
constexpr uint32_t IMAGE_PLACED = BRENIX_MODULE_SAVE_POSITION;
constexpr uint32_t SPECTRAVOICE_RELNOTE = 4;
constexpr uint32_t MERGE_LOAD = BRENIX_LOAD_MERGE_MODULES | BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_KEEP_MARKS;
constexpr uint32_t MODULE_MARKS = BRENIX_MODULE_JUST_LOADED | MSYNTH_FLAG_SELECTED;
constexpr uint32_t PATTERN_MARKS = BRENIX_PAT_INFO_MERGED | BRENIX_PAT_INFO_SAVE_MARK;

// [SECTION] Helpers

static msynth_module* module_of(const brenix_action_call& c, uint32_t num) {
    return msynth_get_module(num, c.e->net);
}

// Exchanges the low bytes of a parameter word with a field, keeping its other bytes.
template <class T>
static void swap_low(T* field, uint32_t* par) {
    T old = *field;
    *field = (T)*par;
    *par = (*par & ~(uint32_t)(T)~T(0)) | (uint32_t)old;
}

// [SECTION] Module fields

// par2, par3: the place before the caller moved the module.
int brenix_action_move_module(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    std::swap(m->x, *(int32_t*)&c.a->par2);
    std::swap(m->y, c.a->par3);
    return BRENIX_ACTION_DONE;
}

// Do: par4 keeps the flags, par2 bits are set and par3 bits cleared. Undo: those bits come
// back from par4.
int brenix_action_module_flags(const brenix_action_call& c) {
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    uint32_t set = c.a->par2 & ~LIFE_FLAGS, clear = (uint32_t)c.a->par3 & ~LIFE_FLAGS;
    brenix_action_lock lock(c.e);
    if (c.redo) {
        c.a->par4 = (int32_t)m->flags;
        m->flags = (m->flags | set) & ~clear;
    } else {
        uint32_t bits = set | clear;
        m->flags = (m->flags & ~bits) | ((uint32_t)c.a->par4 & bits);
    }
    return BRENIX_ACTION_DONE;
}

static bool unmute_listed(const msynth_module& m) {
    return (m.flags & MSYNTH_FLAG_EXISTS) && (m.flags & UNMUTE_MASK);
}

// Pairs {module, saved flags}: listed on the first do (every muted, soloed or bypassed one).
int brenix_action_unmute_modules(const brenix_action_call& c) {
    msynth_net* net = c.e->net;
    if (!c.a->data) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < net->mods_num; i++) n += unmute_listed(net->mods[i]) ? 1 : 0;
        if (n == 0) return BRENIX_ACTION_FAILED;
        uint32_t* pairs = (uint32_t*)kmem_new((uint64_t)n * 8, "brenix_action_unmute_modules");
        if (!pairs) return BRENIX_ACTION_FAILED;
        for (uint32_t i = 0, k = 0; i < net->mods_num; i++)
            if (unmute_listed(net->mods[i])) pairs[2 * k++] = i;
        c.a->data = pairs;
    }
    uint64_t n = kmem_get_size(c.a->data) / 8;
    uint32_t* pairs = (uint32_t*)c.a->data;
    brenix_action_lock lock(c.e);
    for (uint64_t k = 0; k < n; k++) {
        msynth_module* m = module_of(c, pairs[2 * k]);
        if (!m) continue;
        if (c.redo) {
            pairs[2 * k + 1] = m->flags;
            m->flags &= ~UNMUTE_MASK;
        } else {
            m->flags = (m->flags & ~UNMUTE_MASK) | (pairs[2 * k + 1] & UNMUTE_MASK);
        }
    }
    return BRENIX_ACTION_DONE;
}

int brenix_action_finetune(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    std::swap(m->finetune, *(int32_t*)&c.a->par2);
    std::swap(m->relnote, c.a->par3);
    return BRENIX_ACTION_DONE;
}

// The data holds the other name's characters without a zero (none: an empty name).
int brenix_action_module_name(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    size_t len = strlen(m->name);
    char* old = len ? (char*)kmem_new(len, "brenix_action_module_name") : nullptr;
    if (len && !old) return BRENIX_ACTION_FAILED;
    if (len) memcpy(old, m->name, len);
    const char* text = (const char*)c.a->data;
    size_t n = std::min<uint64_t>(kmem_get_size(c.a->data), MSYNTH_NAME_LEN);
    if (text) n = strnlen(text, n);
    memset(m->name, 0, sizeof(m->name));
    if (n) memcpy(m->name, text, n);
    kmem_free(c.a->data);
    c.a->data = old;
    return BRENIX_ACTION_DONE;
}

int brenix_action_module_color(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    brenix_action_swap_rgb(m->color, &c.a->par2);
    return BRENIX_ACTION_DONE;
}

int brenix_action_module_layer(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    swap_low(&m->z, &c.a->par2);
    return BRENIX_ACTION_DONE;
}

int brenix_action_module_scale(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_QUIET;
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    swap_low(&m->scale, &c.a->par2);
    return BRENIX_ACTION_DONE;
}

// Exchanged on every run, the first do included.
int brenix_action_visualizer(const brenix_action_call& c) {
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    std::swap(m->visualizer_pars, *(int32_t*)&c.a->par2);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Links and MIDI

int brenix_action_midi_in(const brenix_action_call& c) {
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    brenix_action_lock lock(c.e);
    std::swap(m->midi_in_flags, c.a->par2);
    msynth_handle_midi_in_flags(c.a->par1, c.e->net);
    return BRENIX_ACTION_DONE;
}

// Links par1 into par2, or removes the link between them; the same on every run.
int brenix_action_link(const brenix_action_call& c) {
    if (!module_of(c, c.a->par1) || !module_of(c, c.a->par2) || c.a->par1 == c.a->par2)
        return BRENIX_ACTION_FAILED;
    brenix_action_lock lock(c.e);
    msynth_toggle_link(c.a->par2, c.a->par1, c.e->net);
    return BRENIX_ACTION_DONE;
}

// par2 controller: its binding and parameters are exchanged with par3, par4. A net without
// MIDI keeps the words all the same, as its loader does, so they survive a save.
int brenix_action_ctl_midi_map(const brenix_action_call& c) {
    msynth_module* m = module_of(c, c.a->par1);
    if (!m) return BRENIX_ACTION_FAILED;
    if (!m->ctls || c.a->par2 >= m->ctls_num) return BRENIX_ACTION_DONE;
    brenix_action_lock lock(c.e);
    msynth_ctl* ctl = &m->ctls[c.a->par2];
    uint32_t binding = ctl->midi_binding, pars = ctl->midi_pars;
    msynth_net* net = c.e->net;
    if (net->flags & MSYNTH_NET_NO_MIDI) {
        ctl->midi_binding = (uint32_t)c.a->par3;
        ctl->midi_pars = (uint32_t)c.a->par4;
    } else if (msynth_set_ctl_midi_in(c.a->par1, c.a->par2, (uint32_t)c.a->par3, (uint32_t)c.a->par4, net) != 0) {
        msynth_set_ctl_midi_in(c.a->par1, c.a->par2, binding, pars, net);
        return BRENIX_ACTION_FAILED;
    }
    c.a->par3 = (int32_t)binding;
    c.a->par4 = (int32_t)pars;
    return BRENIX_ACTION_DONE;
}

// [SECTION] Module images

// The action's data becomes block (the old one is freed).
static void set_data(undo_action* a, void* block) {
    kmem_free(a->data);
    a->data = block;
}

// Module par1's image (image flags) becomes the action's data and the module is taken out;
// false, with nothing changed, when no image could be made.
static bool take_out(const brenix_action_call& c, uint32_t image_flags) {
    void* image = brenix_action_save_module_image(c.a->par1, image_flags, c.e);
    if (!image) return false;
    msynth_remove_module(c.a->par1, c.e->net);
    set_data(c.a, image);
    return true;
}

// Loads an image into slot; true when the module landed there. A module that landed
// elsewhere is taken out again.
static bool load_into(const void* image, uint32_t slot, int x, int y, int layer, uint32_t flags, brenix_engine* e) {
    int n = brenix_action_load_module_image(image, (int)slot, x, y, layer, flags, e);
    if (n >= 0 && (uint32_t)n != slot) msynth_remove_module((uint32_t)n, e->net);
    return n >= 0 && (uint32_t)n == slot;
}

// First do: a module of type par2 & 0xFFFF at par3, par4 on layer par5. Undo keeps its
// image and removes it (par1 becomes the module selected before); redo loads the image.
int brenix_action_add_module(const brenix_action_call& c) {
    brenix_engine* e = c.e;
    brenix_action_lock lock(e);
    if (!c.redo) {
        if (!module_of(c, c.a->par1) || !take_out(c, IMAGE_PLAIN)) return BRENIX_ACTION_FAILED;
        c.a->par1 = c.a->par2 >> 16;
        return BRENIX_ACTION_DONE;
    }
    int layer = (int)(c.a->par5 & 0xFF);
    if (c.a->data) {
        int n = brenix_action_load_module_image(c.a->data, -1, c.a->par3, c.a->par4, layer, IMAGE_PLAIN, e);
        if (n < 0) return BRENIX_ACTION_FAILED;
        c.a->par1 = (uint32_t)n;
        set_data(c.a, nullptr);
        return BRENIX_ACTION_DONE;
    }
    uint32_t type = c.a->par2 & 0xFFFF;
    msynth_handler h = msynth_get_module_type(type);
    if (!h) return BRENIX_ACTION_FAILED;
    int n = msynth_add_module(-1, h, nullptr, 0, c.a->par3, c.a->par4, layer, e->bpm, e->tpl, e->net);
    if (n < 0) return BRENIX_ACTION_FAILED;
    msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, e->net);
    if (h == msynth_spectravoice) e->net->mods[n].relnote = SPECTRAVOICE_RELNOTE;
    c.a->par1 = (uint32_t)n;
    return BRENIX_ACTION_DONE;
}

// Do: the module's image (with its place and links) is kept, then the module goes; a module
// whose image cannot be made stays. Undo: the image comes back into its slot.
int brenix_action_remove_module(const brenix_action_call& c) {
    msynth_module* m = module_of(c, c.a->par1);
    brenix_action_lock lock(c.e);
    if (c.redo) {
        if (!m || (m->flags & MSYNTH_FLAG_OUTPUT) || !take_out(c, IMAGE_PLACED)) return BRENIX_ACTION_FAILED;
        return BRENIX_ACTION_DONE;
    }
    if (m || !load_into(c.a->data, c.a->par1, 0, 0, 0, IMAGE_PLACED, c.e)) return BRENIX_ACTION_FAILED;
    set_data(c.a, nullptr);
    return BRENIX_ACTION_DONE;
}

// The data holds the other state's image: the first do keeps the state before the caller
// changes the module; every later run puts that state back and keeps the current one.
int brenix_action_change_module(const brenix_action_call& c) {
    msynth_module* m = module_of(c, c.a->par1);
    if (!m || (m->flags & MSYNTH_FLAG_OUTPUT)) return BRENIX_ACTION_FAILED;
    brenix_action_lock lock(c.e);
    void* now = brenix_action_save_module_image(c.a->par1, IMAGE_PLACED, c.e);
    if (!now) return BRENIX_ACTION_FAILED;
    if (!c.a->data) {
        c.a->data = now;
        return BRENIX_ACTION_DONE;
    }
    msynth_remove_module(c.a->par1, c.e->net);
    if (!load_into(c.a->data, c.a->par1, 0, 0, 0, IMAGE_PLACED, c.e)) {
        // The stored state stays with the action and the module as it was comes back.
        load_into(now, c.a->par1, 0, 0, 0, IMAGE_PLACED, c.e);
        kmem_free(now);
        return BRENIX_ACTION_FAILED;
    }
    set_data(c.a, now);
    return BRENIX_ACTION_DONE;
}

// The caller loaded module par1 (par2 was selected before). Undo keeps its image and
// removes it; redo loads it again. par1 and par2 change places on each run.
int brenix_action_load_module(const brenix_action_call& c) {
    if (c.busy) return BRENIX_ACTION_DONE;
    brenix_action_lock lock(c.e);
    if (!c.redo) {
        if (!module_of(c, c.a->par1) || !take_out(c, IMAGE_PLACED)) return BRENIX_ACTION_FAILED;
        std::swap(c.a->par1, c.a->par2);
        return BRENIX_ACTION_DONE;
    }
    if (!c.a->data || module_of(c, c.a->par2) || !load_into(c.a->data, c.a->par2, 0, 0, 0, IMAGE_PLACED, c.e))
        return BRENIX_ACTION_FAILED;
    std::swap(c.a->par1, c.a->par2);
    set_data(c.a, nullptr);
    return BRENIX_ACTION_DONE;
}

// [SECTION] Exchange

// A module's content, place and links while it is out of the net.
struct held_module {
    uint32_t slot;
    void*    image;
    int32_t  x, y, z;
    int32_t* in;    // kmem copies of its link lists, or NULL
    int32_t* out;
};

static void free_held(held_module* h) {
    kmem_free(h->image);
    kmem_free(h->in);
    kmem_free(h->out);
}

static bool hold(uint32_t slot, held_module* h, brenix_engine* e) {
    msynth_module* m = &e->net->mods[slot];
    *h = {slot, nullptr, m->x, m->y, m->z, nullptr, nullptr};
    h->image = brenix_action_save_module_image(slot, IMAGE_PLAIN, e);
    m = &e->net->mods[slot];
    if (m->input_links_num > 0) h->in = (int32_t*)kmem_clone(m->input_links);
    if (m->output_links_num > 0) h->out = (int32_t*)kmem_clone(m->output_links);
    return h->image && (m->input_links_num <= 0 || h->in) && (m->output_links_num <= 0 || h->out);
}

// The slot gets its old links back, in list order, as the link action makes them.
static void relink(const held_module& h, msynth_net* net) {
    for (uint64_t j = 0; j < kmem_get_size(h.in) / 4; j++)
        if (h.in[j] >= 0) msynth_add_link(1, h.slot, (uint32_t)h.in[j], -1, net);
    for (uint64_t j = 0; j < kmem_get_size(h.out) / 4; j++)
        if (h.out[j] >= 0) msynth_add_link(0, h.slot, (uint32_t)h.out[j], -1, net);
}

// a's content goes into b's slot at b's place and the other way; each slot keeps its links.
static bool place_pair(const held_module& a, const held_module& b, brenix_engine* e) {
    bool ok = load_into(a.image, b.slot, b.x, b.y, b.z, IMAGE_PLAIN, e);
    ok = load_into(b.image, a.slot, a.x, a.y, a.z, IMAGE_PLAIN, e) && ok;
    return ok;
}

// par1 and par2 change contents (neither may be the Output); undo is the same exchange.
int brenix_action_exchange_modules(const brenix_action_call& c) {
    msynth_module* ma = module_of(c, c.a->par1);
    msynth_module* mb = module_of(c, c.a->par2);
    if (!ma || !mb || c.a->par1 == c.a->par2 || ((ma->flags | mb->flags) & MSYNTH_FLAG_OUTPUT))
        return BRENIX_ACTION_FAILED;
    brenix_action_lock lock(c.e);
    held_module a, b;
    bool held = hold(c.a->par1, &a, c.e);
    held = hold(c.a->par2, &b, c.e) && held;
    bool ok = held;
    if (held) {
        msynth_remove_module(a.slot, c.e->net);
        msynth_remove_module(b.slot, c.e->net);
        ok = place_pair(a, b, c.e);
        if (!ok) {
            // Both go back where they were, so no module is lost.
            msynth_remove_module(a.slot, c.e->net);
            msynth_remove_module(b.slot, c.e->net);
            place_pair(b, a, c.e);
        }
        relink(a, c.e->net);
        relink(b, c.e->net);
    }
    free_held(&a);
    free_held(&b);
    return ok ? BRENIX_ACTION_DONE : BRENIX_ACTION_FAILED;
}

// [SECTION] Merged project
// Data: three u32 (pattern count P, module count M, image size), P slots, M modules, then
// a selected-only project image of what the merge added.

static void clear_marks(brenix_engine* e) {
    for (uint32_t s = 0; s < e->pats_count; s++) e->pats_info[s].flags &= ~PATTERN_MARKS;
    for (uint32_t m = 0; m < e->net->mods_num; m++)
        if (e->net->mods[m].flags & MSYNTH_FLAG_EXISTS) e->net->mods[m].flags &= ~MODULE_MARKS;
}

static bool merged_pattern(uint32_t s, brenix_engine* e) {
    return e->pats[s] && (e->pats_info[s].flags & BRENIX_PAT_INFO_MERGED);
}

static bool merged_module(uint32_t m, brenix_engine* e) {
    uint32_t f = e->net->mods[m].flags;
    return (f & MSYNTH_FLAG_EXISTS) && (f & BRENIX_MODULE_JUST_LOADED);
}

// A new data block listing the just-merged patterns and modules, with room for an image
// of size bytes after the lists; NULL when there are none or memory runs out.
static uint32_t* list_merged(uint64_t image_size, brenix_engine* e) {
    uint32_t p = 0, m = 0;
    for (uint32_t s = 0; s < e->pats_count; s++) p += merged_pattern(s, e) ? 1 : 0;
    for (uint32_t i = 0; i < e->net->mods_num; i++) m += merged_module(i, e) ? 1 : 0;
    if (p == 0 && m == 0) return nullptr;
    uint32_t* d = (uint32_t*)kmem_new(12 + 4ull * (p + m) + image_size, "brenix_action_snapshot");
    if (!d) return nullptr;
    d[0] = p;
    d[1] = m;
    d[2] = (uint32_t)image_size;
    uint32_t* out = d + 3;
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (merged_pattern(s, e)) *out++ = s;
    for (uint32_t i = 0; i < e->net->mods_num; i++)
        if (merged_module(i, e)) *out++ = i;
    return d;
}

// Takes the listed patterns, then the listed modules, out of the song.
static void remove_listed(const uint32_t* d, brenix_engine* e) {
    brenix_action_lock lock(e);
    const uint32_t* list = d + 3;
    for (uint32_t k = 0; k < d[0]; k++) brenix_remove_pattern((int)list[k], e);
    for (uint32_t k = 0; k < d[1]; k++) msynth_remove_module(list[d[0] + k], e->net);
}

// First do: the merge the caller made is listed and kept as an image.
static int snapshot_first(const brenix_action_call& c) {
    brenix_engine* e = c.e;
    uint32_t* d = list_merged(0, e);
    if (!d) {
        clear_marks(e);
        return BRENIX_ACTION_FAILED;
    }
    const uint32_t* list = d + 3;
    for (uint32_t k = 0; k < d[0]; k++)
        e->pats_info[list[k]].flags = (e->pats_info[list[k]].flags & ~BRENIX_PAT_INFO_MERGED) | BRENIX_PAT_INFO_SAVE_MARK;
    for (uint32_t k = 0; k < d[1]; k++)
        e->net->mods[list[d[0] + k]].flags = (e->net->mods[list[d[0] + k]].flags & ~BRENIX_MODULE_JUST_LOADED) | MSYNTH_FLAG_SELECTED;
    e->net->mods[0].flags |= MSYNTH_FLAG_SELECTED;
    void* image = brenix_action_save_project_image(e);  // clears the marks
    uint64_t size = kmem_get_size(image);
    uint64_t head = 12 + 4ull * (d[0] + d[1]);
    uint32_t* grown = image ? (uint32_t*)kmem_resize(d, head + size) : nullptr;
    if (!grown) {
        clear_marks(e);
        kmem_free(image);
        kmem_free(d);
        return BRENIX_ACTION_FAILED;
    }
    grown[2] = (uint32_t)size;
    memcpy((uint8_t*)grown + head, image, size);
    kmem_free(image);
    set_data(c.a, grown);
    return BRENIX_ACTION_DONE;
}

// Redo: the image is merged again and the lists are made anew from what it added; a merge
// that fails is taken out again.
static int snapshot_redo(const brenix_action_call& c) {
    brenix_engine* e = c.e;
    const uint32_t* d = (const uint32_t*)c.a->data;
    uint64_t head = 12 + 4ull * ((uint64_t)d[0] + d[1]);
    if (!brenix_action_data_holds(c.a, head + d[2])) return BRENIX_ACTION_FAILED;
    const uint8_t* image = (const uint8_t*)d + head;
    brenix_action_clear_selection(e);
    int r = brenix_action_load_project_image(image, d[2], MERGE_LOAD, e);
    uint32_t* fresh = list_merged(d[2], e);
    if (r != 0 || !fresh) {
        if (fresh) remove_listed(fresh, e);
        kmem_free(fresh);
        clear_marks(e);
        return BRENIX_ACTION_FAILED;
    }
    memcpy((uint8_t*)fresh + 12 + 4ull * (fresh[0] + fresh[1]), image, d[2]);
    clear_marks(e);
    set_data(c.a, fresh);
    return BRENIX_ACTION_DONE;
}

int brenix_action_snapshot(const brenix_action_call& c) {
    brenix_action_stop(c.e);
    int r = BRENIX_ACTION_DONE;
    if (!c.a->data) {
        r = snapshot_first(c);
    } else if (!brenix_action_data_holds(c.a, 12)) {
        r = BRENIX_ACTION_FAILED;
    } else if (c.redo) {
        r = snapshot_redo(c);
    } else {
        const uint32_t* d = (const uint32_t*)c.a->data;
        if (!brenix_action_data_holds(c.a, 12 + 4ull * ((uint64_t)d[0] + d[1]))) return BRENIX_ACTION_FAILED;
        remove_listed(d, c.e);
    }
    if (r == BRENIX_ACTION_DONE) brenix_action_patterns_changed(c.e);
    return r;
}
