// engine/brenix_action_module.cpp: the actions on the module net: a module's place, flags,
// tuning, name, colour, layer, scale, visualisation and MIDI input, links, adding,
// removing, changing, loading and exchanging modules through module images, controller
// MIDI bindings, and the merge of a project (a project image). Dispatch: brenix_action.cpp.
//
// Index: [SECTION] Helpers - Module fields - Link lists - Links and MIDI - Module images -
// Exchange - Merged project.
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

// The action's data becomes block (the old one is freed).
static void set_data(undo_action* a, void* block) {
    kmem_free(a->data);
    a->data = block;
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

// [SECTION] Link lists
// Actions that take links apart put the lists back entry for entry from a copy: relinking
// fills other holes first and grows lists, so the song would not be the same. A copy is one
// block: the module count, then per module its number, the two list lengths and the entries.

struct links_head {
    uint32_t mod;
    int32_t  in_num;
    int32_t  out_num;
};

static int32_t list_len(int32_t num, const int32_t* list) { return list ? std::max(num, 0) : 0; }

// The lists of n modules of the net; NULL when memory runs out.
static void* links_save(const uint32_t* mods, uint32_t n, msynth_net* net) {
    uint64_t size = 4;
    for (uint32_t k = 0; k < n; k++) {
        const msynth_module& m = net->mods[mods[k]];
        size += sizeof(links_head) + 4ull * (list_len(m.input_links_num, m.input_links) +
                                             list_len(m.output_links_num, m.output_links));
    }
    uint8_t* block = (uint8_t*)kmem_new(size, "brenix_action_links");
    if (!block) return nullptr;
    memcpy(block, &n, 4);
    uint8_t* out = block + 4;
    for (uint32_t k = 0; k < n; k++) {
        const msynth_module& m = net->mods[mods[k]];
        links_head h = {mods[k], list_len(m.input_links_num, m.input_links),
                        list_len(m.output_links_num, m.output_links)};
        memcpy(out, &h, sizeof(h));
        out += sizeof(h);
        if (h.in_num) memcpy(out, m.input_links, 4ull * h.in_num);
        out += 4ull * h.in_num;
        if (h.out_num) memcpy(out, m.output_links, 4ull * h.out_num);
        out += 4ull * h.out_num;
    }
    return block;
}

static uint32_t links_count(const void* saved) {
    uint32_t n;
    memcpy(&n, saved, 4);
    return n;
}

// Walks a copy: f(index, head, input entries, output entries) per module.
template <class F>
static void links_walk(const void* saved, F f) {
    const uint8_t* p = (const uint8_t*)saved + 4;
    for (uint32_t k = 0, n = links_count(saved); k < n; k++) {
        links_head h;
        memcpy(&h, p, sizeof(h));
        p += sizeof(h);
        f(k, h, p, p + 4ull * h.in_num);
        p += 4ull * ((uint64_t)h.in_num + h.out_num);
    }
}

// New list blocks holding a copy's entries (NULL for an empty list), two per module, made
// before anything changes; NULL when memory runs out or there is no copy.
static int32_t** links_prepare(const void* saved) {
    if (!saved) return nullptr;
    uint32_t n = links_count(saved);
    int32_t** lists = (int32_t**)kmem_new(2ull * n * sizeof(int32_t*) + 1, "brenix_action_links");
    if (!lists) return nullptr;
    bool ok = true;
    links_walk(saved, [&](uint32_t k, const links_head& h, const uint8_t* in, const uint8_t* out) {
        lists[2 * k] = lists[2 * k + 1] = nullptr;
        const uint8_t* from[2] = {in, out};
        int32_t num[2] = {h.in_num, h.out_num};
        for (int i = 0; i < 2; i++) {
            if (num[i] == 0) continue;
            lists[2 * k + i] = (int32_t*)kmem_new(4ull * num[i], "brenix_action_links");
            if (lists[2 * k + i]) memcpy(lists[2 * k + i], from[i], 4ull * num[i]);
            else ok = false;
        }
    });
    if (!ok) {
        for (uint32_t i = 0; i < 2 * n; i++) kmem_free(lists[i]);
        kmem_free(lists);
        return nullptr;
    }
    return lists;
}

static void links_drop(const void* saved, int32_t** lists) {
    for (uint32_t i = 0; i < 2 * links_count(saved); i++) kmem_free(lists[i]);
    kmem_free(lists);
}

// The prepared lists replace the modules' own; nothing is allocated. A module that is gone
// (an exchange that could not put it back) gets none, and no list names it. Frees lists.
static void links_install(const void* saved, int32_t** lists, msynth_net* net) {
    links_walk(saved, [&](uint32_t k, const links_head& h, const uint8_t*, const uint8_t*) {
        msynth_module* m = &net->mods[h.mod];
        for (int i = 0; i < 2; i++) {
            int32_t num = i ? h.out_num : h.in_num;
            for (int32_t j = 0; lists[2 * k + i] && j < num; j++)
                if (lists[2 * k + i][j] >= 0 && !msynth_get_module((uint32_t)lists[2 * k + i][j], net))
                    lists[2 * k + i][j] = -1;
        }
        if (!(m->flags & MSYNTH_FLAG_EXISTS)) return;
        kmem_free(m->input_links);
        kmem_free(m->output_links);
        m->input_links = lists[2 * k];
        m->input_links_num = h.in_num;
        m->output_links = lists[2 * k + 1];
        m->output_links_num = h.out_num;
        lists[2 * k] = lists[2 * k + 1] = nullptr;
    });
    links_walk(saved, [&](uint32_t, const links_head& h, const uint8_t*, const uint8_t*) {
        if (!msynth_get_module(h.mod, net)) return;
        msynth_do_command(h.mod, MSYNTH_CMD_INPUT_LINKS_CHANGED, net);
        msynth_do_command(h.mod, MSYNTH_CMD_OUTPUT_LINKS_CHANGED, net);
    });
    links_drop(saved, lists);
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

static bool joined(uint32_t a, uint32_t b, msynth_net* net) {
    msynth_module* m = &net->mods[a];
    for (int32_t i = 0; i < m->input_links_num; i++)
        if (m->input_links[i] == (int32_t)b) return true;
    for (int32_t i = 0; i < m->output_links_num; i++)
        if (m->output_links[i] == (int32_t)b) return true;
    return false;
}

// The first do links par1 into par2, or removes every link between them, and keeps both
// modules' lists as they were; undo and redo exchange the kept lists with the net's. A
// second toggle would not be the way back: it links par1 into par2 where par2 fed par1.
int brenix_action_link(const brenix_action_call& c) {
    if (!module_of(c, c.a->par1) || !module_of(c, c.a->par2) || c.a->par1 == c.a->par2)
        return BRENIX_ACTION_FAILED;
    msynth_net* net = c.e->net;
    brenix_action_lock lock(c.e);
    const uint32_t mods[2] = {c.a->par1, c.a->par2};
    void* now = links_save(mods, 2, net);
    const void* back = c.busy ? now : c.a->data;  // the lists to go back to on failure, or on undo
    int32_t** lists = links_prepare(back);
    if (!now || !lists) {
        if (lists) links_drop(back, lists);
        kmem_free(now);
        return BRENIX_ACTION_FAILED;
    }
    if (c.busy) {
        bool was = joined(c.a->par1, c.a->par2, net);
        msynth_toggle_link(c.a->par2, c.a->par1, net);
        if (joined(c.a->par1, c.a->par2, net) == was) {
            // No room for the link: a list that grew before the other failed goes back.
            links_install(now, lists, net);
            kmem_free(now);
            return BRENIX_ACTION_FAILED;
        }
        links_drop(now, lists);
    } else {
        links_install(c.a->data, lists, net);
    }
    set_data(c.a, now);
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

// A module's content and place while it is out of the net.
struct held_module {
    uint32_t slot;
    void*    image;
    int32_t  x, y, z;
};

static bool hold(uint32_t slot, held_module* h, brenix_engine* e) {
    msynth_module* m = &e->net->mods[slot];
    *h = {slot, nullptr, m->x, m->y, m->z};
    h->image = brenix_action_save_module_image(slot, IMAGE_PLAIN, e);
    return h->image != nullptr;
}

// a's content goes into b's slot at b's place and the other way.
static bool place_pair(const held_module& a, const held_module& b, brenix_engine* e) {
    bool ok = load_into(a.image, b.slot, b.x, b.y, b.z, IMAGE_PLAIN, e);
    ok = load_into(b.image, a.slot, a.x, a.y, a.z, IMAGE_PLAIN, e) && ok;
    return ok;
}

// The two slots and every module linked to either: all the lists the exchange takes apart.
// A kmem block of module numbers, or NULL.
static uint32_t* exchange_list(uint32_t a, uint32_t b, uint32_t* n, msynth_net* net) {
    const msynth_module* pair[2] = {&net->mods[a], &net->mods[b]};
    uint64_t most = 2;
    for (const msynth_module* m : pair)
        most += (uint64_t)list_len(m->input_links_num, m->input_links) + list_len(m->output_links_num, m->output_links);
    uint32_t* mods = (uint32_t*)kmem_new(most * 4, "brenix_action_exchange_modules");
    if (!mods) return nullptr;
    *n = 0;
    auto add = [&](int32_t mod) {
        if (mod < 0 || (uint32_t)mod >= net->mods_num || !(net->mods[mod].flags & MSYNTH_FLAG_EXISTS)) return;
        for (uint32_t k = 0; k < *n; k++)
            if (mods[k] == (uint32_t)mod) return;
        mods[(*n)++] = (uint32_t)mod;
    };
    add((int32_t)a);
    add((int32_t)b);
    for (const msynth_module* m : pair) {
        for (int32_t i = 0; i < list_len(m->input_links_num, m->input_links); i++) add(m->input_links[i]);
        for (int32_t i = 0; i < list_len(m->output_links_num, m->output_links); i++) add(m->output_links[i]);
    }
    return mods;
}

// par1 and par2 change contents (neither may be the Output); each slot keeps its links, entry
// for entry, and so do the modules linked to them. Undo is the same exchange.
int brenix_action_exchange_modules(const brenix_action_call& c) {
    msynth_module* ma = module_of(c, c.a->par1);
    msynth_module* mb = module_of(c, c.a->par2);
    if (!ma || !mb || c.a->par1 == c.a->par2 || ((ma->flags | mb->flags) & MSYNTH_FLAG_OUTPUT))
        return BRENIX_ACTION_FAILED;
    msynth_net* net = c.e->net;
    brenix_action_lock lock(c.e);
    uint32_t n = 0;
    uint32_t* mods = exchange_list(c.a->par1, c.a->par2, &n, net);
    void* links = mods ? links_save(mods, n, net) : nullptr;
    int32_t** lists = links_prepare(links);  // made now: the slots are empty when they are needed
    held_module a = {}, b = {};
    bool held = lists && hold(c.a->par1, &a, c.e);
    held = held && hold(c.a->par2, &b, c.e);
    bool ok = held;
    if (held) {
        msynth_remove_module(a.slot, net);
        msynth_remove_module(b.slot, net);
        ok = place_pair(a, b, c.e);
        if (!ok) {
            // Both go back where they were, so no module is lost.
            msynth_remove_module(a.slot, net);
            msynth_remove_module(b.slot, net);
            place_pair(b, a, c.e);
        }
        links_install(links, lists, net);
    } else if (lists) {
        links_drop(links, lists);
    }
    kmem_free(a.image);
    kmem_free(b.image);
    kmem_free(links);
    kmem_free(mods);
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

// The merge takes the first free slots, but the paste may have skipped one (a clone whose
// parent was not found took a slot and was dropped): the redo's patterns go back to the
// slots the paste gave them, clones with their parents. Left as merged when another
// pattern holds one of those slots now or the slots are past the table.
static void restore_pattern_slots(const uint32_t* want, uint32_t* got, uint32_t n, brenix_engine* e) {
    if (n == 0 || std::equal(want, want + n, got)) return;
    for (uint32_t k = 0; k < n; k++)
        if (want[k] >= e->pats_count || (e->pats[want[k]] && std::find(got, got + n, want[k]) == got + n)) return;
    brenix_pattern**     pats = (brenix_pattern**)kmem_new(n * sizeof(brenix_pattern*), "restore_pattern_slots");
    brenix_pattern_info* infos = (brenix_pattern_info*)kmem_new(n * sizeof(brenix_pattern_info), "restore_pattern_slots");
    if (pats && infos) {
        brenix_action_lock lock(e);
        for (uint32_t k = 0; k < n; k++) {
            pats[k] = e->pats[got[k]];
            infos[k] = e->pats_info[got[k]];
            e->pats[got[k]] = nullptr;
        }
        for (uint32_t k = 0; k < n; k++) {
            e->pats[want[k]] = pats[k];
            e->pats_info[want[k]] = infos[k];
        }
        for (uint32_t s = 0; s < e->pats_count; s++) {
            brenix_pattern_info& info = e->pats_info[s];
            if (!e->pats[s] || !(info.flags & BRENIX_PAT_INFO_CLONE)) continue;
            const uint32_t* at = std::find(got, got + n, (uint32_t)info.parent);
            if (at != got + n) info.parent = (int32_t)want[at - got];
        }
        std::copy(want, want + n, got);
        brenix_sort_patterns(e);
    }
    kmem_free(pats);
    kmem_free(infos);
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
    if (fresh[0] == d[0]) restore_pattern_slots(d + 3, fresh + 3, d[0], e);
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
