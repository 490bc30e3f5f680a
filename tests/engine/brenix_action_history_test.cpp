// tests/engine/brenix_action_history_test.cpp: long random runs over the undoable edit
// actions. Each step is an action of any type, made the way its caller makes it, an undo, a
// redo, or a save and reload through a memory file; now and then memory runs out inside the
// step. After every step the saved project equals the image recorded for that point of the
// history; at the end, undoing to the start gives the start image, and nothing leaks.
// CI runs a bounded number of steps; BRENIX_ACTION_STEPS and BRENIX_ACTION_SEED (a first
// seed, then one run per seed up to BRENIX_ACTION_RUNS) run it as long as wanted.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "action_test_support.h"
#include "msynth/msynth_ctl.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_action_history_test_log.txt"));

constexpr uint64_t CI_STEPS = 3000;
// The most patterns and modules a run makes (one pair per run): beyond, it removes rather
// than adds; the small pair keeps songs near empty.
constexpr int      MAX_PATTERNS[] = {4, 14};
constexpr int      MAX_MODULES[] = {3, 10};
constexpr int      MAX_LINES = 96;
constexpr int      FAIL_PERCENTS[] = {2, 4, 10, 25};  // of the steps run short of memory: one per run
constexpr uint64_t FAIL_BYTES = 6000;                 // the most bytes such a step may take
constexpr int      RELOAD_PERMILLES[] = {10, 1};      // of the steps that save and reload: one per run

// Module types whose instances are small; Generator, WaveShaper and MultiCtl keep chunks.
static const char* const MODULE_TYPES[] = {"Amplifier", "Distortion", "DC Blocker", "Filter", "LFO",
                                           "Generator", "WaveShaper", "MultiCtl", "Glide", "Echo"};

static uint64_t env_number(const char* name, uint64_t fallback) {
    const char* v = getenv(name);
    return v && *v ? strtoull(v, nullptr, 10) : fallback;
}

// [SECTION] Random choices

struct dice {
    std::mt19937_64 g;
    int             max_patterns;  // this run's caps
    int             max_modules;
    int below(int n) { return n <= 0 ? 0 : (int)(g() % (uint64_t)n); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    T pick(const std::vector<T>& v) { return v[(size_t)below((int)v.size())]; }
};

static std::vector<int> occupied_slots(brenix_engine* e) {
    std::vector<int> v;
    for (uint32_t s = 0; s < e->pats_count; s++)
        if (e->pats[s]) v.push_back((int)s);
    return v;
}

static std::vector<int> non_clones(brenix_engine* e) {
    std::vector<int> v;
    for (int s : occupied_slots(e))
        if (!(e->pats_info[s].flags & BRENIX_PAT_INFO_CLONE)) v.push_back(s);
    return v;
}

static std::vector<uint32_t> modules(brenix_engine* e, bool with_output) {
    std::vector<uint32_t> v;
    for (uint32_t m = with_output ? 0 : 1; m < e->net->mods_num; m++)
        if (e->net->mods[m].flags & MSYNTH_FLAG_EXISTS) v.push_back(m);
    return v;
}

static brenix_note random_cell(dice& d) {
    brenix_note n = {};
    if (d.chance(20)) return n;
    n.note = (uint8_t)(d.chance(10) ? 128 : d.range(1, 120));
    n.vel = (uint8_t)d.below(130);
    n.mod = (uint16_t)d.below(9);
    n.ctl = (uint16_t)(d.chance(30) ? d.below(0x300) : 0);
    n.ctl_val = (uint16_t)d.g();
    return n;
}

// A slot for the cell and pattern types: mostly a pattern, now and then an empty or missing slot.
static int pattern_slot(dice& d, brenix_engine* e) {
    std::vector<int> slots = occupied_slots(e);
    if (slots.empty() || d.chance(5)) return d.below((int)e->pats_count + 3);
    return d.pick(slots);
}

static uint32_t module_num(dice& d, brenix_engine* e, bool with_output) {
    std::vector<uint32_t> mods = modules(e, with_output);
    if (mods.empty() || d.chance(6)) return (uint32_t)d.below((int)e->net->mods_num + 2);
    return d.pick(mods);
}

// [SECTION] Actions as their callers make them

struct made_action {
    undo_action a;
    bool caller_made = false;     // the caller changed the song first: no memory limit
    std::function<void()> after;  // the caller's change once the action is recorded
};

// A pattern image of the recorder: one pattern of random cells, sometimes a clone of a song
// pattern after it.
static void* record_image(dice& d, brenix_engine* e, uint32_t* n, uint32_t* patterns) {
    int lines = d.range(1, 16), tracks = d.range(1, 4);
    brenix_pattern_image_info ih = {0, 0, d.range(0, 300), d.range(0, 200)};
    brenix_pattern_image_head h;
    memset(&h, 0, sizeof(h));
    h.cells_size = (uint64_t)lines * tracks * sizeof(brenix_note);
    h.data_xsize = h.channels = tracks;
    h.data_ysize = h.lines = lines;
    h.ysize = 32;
    h.name_size = d.chance(50) ? 5 : 0;
    brenix_make_pattern_icon(h.icon, (uint32_t)d.g());
    std::vector<brenix_note> cells((size_t)lines * tracks);
    for (brenix_note& c : cells) c = random_cell(d);
    std::vector<int> parents = non_clones(e);
    bool clone = !parents.empty() && d.chance(40);
    *n = clone ? 2 : 1;
    *patterns = 1;
    std::string data(4ull * *n, '\xFF');
    data += std::string((const char*)&ih, sizeof(ih));
    brenix_pattern_image_info ch = {BRENIX_PAT_INFO_CLONE, clone ? d.pick(parents) : 0, d.range(0, 300), 0};
    if (clone) data += std::string((const char*)&ch, sizeof(ch));
    data += std::string((const char*)&h, sizeof(h)) + std::string((const char*)cells.data(), h.cells_size);
    if (h.name_size) data += std::string("Keys", 5);
    return bytes_block(data);
}

static bool make_pattern_action(uint32_t type, dice& d, brenix_engine* e, made_action* out) {
    int slot = pattern_slot(d, e);
    brenix_pattern* p = brenix_get_pattern(slot, e);
    int lines = p ? p->lines : 0, ylines = p ? p->data_ysize : 0, xtracks = p ? p->data_xsize : 0;
    auto line_at = [&] { return d.chance(90) && lines > 0 ? d.below(lines) : d.below(ylines + 2); };
    auto track_at = [&] { return d.below(xtracks + (d.chance(5) ? 1 : 0)); };
    brenix_note n = random_cell(d);
    undo_action& a = out->a;
    switch (type) {
    case BRENIX_ACTION_SET_NOTE:
        a = act(type, (uint32_t)slot, cursor(line_at(), track_at()), cell_lo(n), cell_hi(n));
        return true;
    case BRENIX_ACTION_SET_NOTE_STEP:
        a = act(type, (uint32_t)slot | (uint32_t)d.below(21) << 24, cursor(line_at(), track_at()), cell_lo(n), cell_hi(n));
        return true;
    case BRENIX_ACTION_TRACK_INSERT_NOTE:
    case BRENIX_ACTION_TRACK_DELETE_NOTE:
    case BRENIX_ACTION_PAT_SWAP_DATA:
    case BRENIX_ACTION_PAT_SHRINK:
        a = act(type, (uint32_t)slot, cursor(line_at(), track_at()));
        return true;
    case BRENIX_ACTION_PAT_EXPAND:
        if (lines * 2 > MAX_LINES) return false;
        a = act(type, (uint32_t)slot);
        return true;
    case BRENIX_ACTION_PAT_WRITE_BLOCK: {
        int t0 = d.below(std::max(xtracks, 1)), t1 = d.range(t0 + 1, std::max(xtracks, t0 + 1));
        int l0 = d.below(std::max(ylines, 1)), l1 = d.range(l0 + 1, std::max(ylines, l0 + 1));
        int op = d.pick(std::vector<int>{3, 12, BRENIX_BLOCK_OP_TRANSPOSE, BRENIX_BLOCK_OP_REMAP, BRENIX_BLOCK_OP_REMAP, 30});
        int32_t value = 0;
        std::vector<brenix_note> cells;
        if (op == 3 || op == 12) {
            cells.resize((size_t)(t1 - t0) * (l1 - l0));
            for (brenix_note& c : cells) c = random_cell(d);
        } else if (op == BRENIX_BLOCK_OP_TRANSPOSE) {
            value = d.range(-130, 130);
        } else if (op == BRENIX_BLOCK_OP_REMAP) {
            value = d.below(8) | d.below(8) << 10 | (d.chance(40) ? (int32_t)BRENIX_REMAP_PROJECT : 0);
        }
        a = act(type, (uint32_t)slot, 0, op, value, 0, write_block_data(t0, t1, l0, l1, cells.empty() ? nullptr : cells.data()));
        return true;
    }
    case BRENIX_ACTION_PAT_SLICE:
        if ((int)occupied_slots(e).size() >= d.max_patterns) return false;
        a = act(type, (uint32_t)slot, 0, d.chance(90) ? d.below(lines + 1) : d.range(-2, lines + 2));
        return true;
    case BRENIX_ACTION_TRACK_SET_VALUES: {
        if (!p || xtracks == 0) return false;
        int track = d.below(xtracks);
        std::vector<uint16_t> old((size_t)lines);
        for (int l = 0; l < lines; l++) {
            brenix_note* c = &p->data[(size_t)l * p->data_xsize + track];
            old[(size_t)l] = c->ctl_val;
            c->ctl_val = (uint16_t)d.g();
        }
        // par1: the current pattern, as the editor's caller fills it.
        a = act(type, (uint32_t)e->patn, 0, track, slot, 0, old.empty() ? kmem_new(0, "test") : block_of(old));
        out->caller_made = true;
        return true;
    }
    case BRENIX_ACTION_PAT_RESIZE:
        a = act(type, (uint32_t)slot, 0, d.chance(50) ? d.range(1, 8) : 0, d.chance(60) ? d.range(1, MAX_LINES) : 0);
        return true;
    case BRENIX_ACTION_PAT_ICON: {
        std::vector<uint16_t> icon(16);
        for (uint16_t& row : icon) row = (uint16_t)d.g();
        a = act(type, (uint32_t)slot, 0, 0, 0, 0, block_of(icon));
        return true;
    }
    case BRENIX_ACTION_PAT_COLORS:
        a = act(type, (uint32_t)slot, 0, (int32_t)d.g(), (int32_t)d.g());
        return true;
    case BRENIX_ACTION_PAT_NAME:
        a = act(type, (uint32_t)slot, 0, 0, 0, 0, d.chance(30) ? nullptr : kmem_strdup(d.chance(50) ? "Verse" : "B"));
        return true;
    case BRENIX_ACTION_PAT_FLAGS:
        a = act(type, (uint32_t)slot, 0, d.range(1, 15));
        return true;
    }
    return false;
}

static bool make_timeline_action(uint32_t type, dice& d, brenix_engine* e, made_action* out) {
    std::vector<int> slots = occupied_slots(e);
    auto some_slots = [&](int most) {
        std::vector<int32_t> v;
        for (int k = d.range(1, most); k > 0 && !slots.empty(); k--) v.push_back(d.pick(slots));
        if (d.chance(5)) v.push_back(d.below((int)e->pats_count + 2));
        return v;
    };
    undo_action& a = out->a;
    switch (type) {
    case BRENIX_ACTION_PAT_MOVE: {
        std::vector<int32_t> triples;
        std::vector<int32_t> moved = some_slots(3);
        for (int32_t s : moved) {
            if (!brenix_get_pattern(s, e)) continue;
            bool listed = false;
            for (size_t k = 0; k < triples.size(); k += 3) listed = listed || triples[k] == s;
            if (listed) continue;
            brenix_pattern_info* info = &e->pats_info[s];
            triples.insert(triples.end(), {s, info->x, info->y});
            info->x = d.range(0, 400);
            info->y = d.range(0, 300);
        }
        if (triples.empty()) return false;
        a = act(type, (uint32_t)e->patn, 0, (int32_t)triples.size() / 3, 0, 0, block_of(triples));
        out->caller_made = true;
        return true;
    }
    case BRENIX_ACTION_PAT_UNMUTE_ALL:
        a = act(type);
        return true;
    case BRENIX_ACTION_PAT_TOGGLE_FLAGS: {
        std::vector<int32_t> list = some_slots(3);
        uint32_t bits = d.pick(std::vector<uint32_t>{BRENIX_PAT_INFO_MUTE, BRENIX_PAT_INFO_SOLO,
                                                     BRENIX_PAT_INFO_MUTE | BRENIX_PAT_INFO_SOLO});
        a = act(type, (uint32_t)list.size(), bits, 0, 0, 0, block_of(list));
        return true;
    }
    case BRENIX_ACTION_PAT_NEW: {
        if ((int)slots.size() >= d.max_patterns) return false;
        int slot = d.chance(85) ? brenix_get_free_pattern_num(e) : d.below((int)e->pats_count + 1);
        if (slot < 0) return false;
        std::vector<int32_t> xy = {d.range(0, 400), d.range(0, 300), (int32_t)d.g()};
        a = act(type, (uint32_t)slot, 0, d.range(d.chance(5) ? 0 : 1, 32), d.range(d.chance(3) ? 0 : 1, 6), 0, block_of(xy));
        return true;
    }
    case BRENIX_ACTION_PAT_DELETE: {
        std::vector<int32_t> list = some_slots(3);
        a = act(type, (uint32_t)list.size(), 0, 0, 0, 0, block_of(list));
        return true;
    }
    case BRENIX_ACTION_PAT_CLONE: {
        if ((int)slots.size() >= d.max_patterns) return false;
        std::vector<int32_t> list = some_slots(2);
        list.resize(list.size() * 2, 0);
        a = act(type, (uint32_t)list.size() / 2, 0, 0, 0, 0, block_of(list));
        return true;
    }
    case BRENIX_ACTION_RECORD: {
        if ((int)slots.size() >= d.max_patterns) return false;
        uint32_t n = 0, patterns = 0;
        void* data = record_image(d, e, &n, &patterns);
        a = act(type, n, patterns, 0, 0, 0, data);
        return true;
    }
    }
    return false;
}

// A module file of a type from the list, for the load action.
static std::string module_file(dice& d) {
    brenix_engine other{};
    brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &other);
    msynth_add_module(-1, msynth_find_module_type(MODULE_TYPES[d.below((int)std::size(MODULE_TYPES))]), "Loaded", 0,
                      0, 0, 0, 125, 6, other.net);
    std::string bytes = save_module(1, 0, &other);
    brenix_engine_deinit(&other);
    return bytes;
}

// A project of one pattern and, unless patterns only, one module feeding its Output.
static std::string merge_file(dice& d, bool with_module) {
    brenix_engine other{};
    brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &other);
    brenix_new_pattern(d.range(1, 8), d.range(1, 3), d.range(0, 300), d.range(0, 200), (uint32_t)d.g(), &other);
    *brenix_get_pattern_note(0, 0, 0, &other) = random_cell(d);
    if (with_module) {
        msynth_add_module(-1, msynth_find_module_type("Amplifier"), "Pasted", 0, 300, 30, 0, 125, 6, other.net);
        msynth_toggle_link(0, 1, other.net);
    }
    std::string bytes = save_proj(&other);
    brenix_engine_deinit(&other);
    return bytes;
}

// Controllers take random values through the module's handler, as the randomizing caller
// sends them (a unit controller resets the range of the value it governs).
static void shake_controllers(dice& d, uint32_t mod, brenix_engine* e) {
    for (uint32_t i = 0; msynth_get_module(mod, e->net) && i < e->net->mods[mod].ctls_num; i++) {
        if (d.chance(50)) continue;
        const msynth_ctl& c = e->net->mods[mod].ctls[i];
        msynth_event evt;
        memset(&evt, 0, sizeof(evt));
        evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
        evt.ctl.num = (uint16_t)i;
        evt.ctl.val = (uint16_t)(c.type == MSYNTH_CTL_DIRECT ? d.range(0, std::max(c.max, 0)) : d.below(0x8001));
        msynth_handle_event(mod, &evt, e->net);
    }
}

static bool make_module_action(uint32_t type, dice& d, brenix_engine* e, made_action* out) {
    msynth_net* net = e->net;
    // A full load keeps the Output's own name and flags (the file's are not its), so the
    // run leaves those two alone: a reload would undo them.
    bool output_ok = type != BRENIX_ACTION_MOD_NAME && type != BRENIX_ACTION_MOD_MSB;
    uint32_t mod = module_num(d, e, output_ok && d.chance(10));
    if (!output_ok && mod == 0) mod = 1;
    msynth_module* m = msynth_get_module(mod, net);
    int module_count = (int)modules(e, false).size();
    undo_action& a = out->a;
    switch (type) {
    case BRENIX_ACTION_MOD_MOVE:
    case BRENIX_ACTION_MOD_FINETUNE:
    case BRENIX_ACTION_MOD_NAME:
    case BRENIX_ACTION_MOD_COLOR:
    case BRENIX_ACTION_MOD_LAYER:
    case BRENIX_ACTION_MOD_SCALE: {
        if (!m) return false;
        out->caller_made = true;
        if (type == BRENIX_ACTION_MOD_MOVE) {
            a = act(type, mod, (uint32_t)m->x, m->y);
            m->x = d.range(0, 500);
            m->y = d.range(0, 500);
        } else if (type == BRENIX_ACTION_MOD_FINETUNE) {
            a = act(type, mod, (uint32_t)m->finetune, m->relnote);
            m->finetune = d.range(-256, 256);
            m->relnote = d.range(-24, 24);
        } else if (type == BRENIX_ACTION_MOD_NAME) {
            std::string old = m->name;
            a = act(type, mod, 0, 0, 0, 0, old.empty() ? nullptr : bytes_block(old));
            msynth_rename_module(mod, d.chance(20) ? "" : d.chance(50) ? "Bass" : "A much longer module name here", net);
        } else if (type == BRENIX_ACTION_MOD_COLOR) {
            a = act(type, mod, (uint32_t)(m->color[0] | m->color[1] << 8 | m->color[2] << 16));
            for (uint8_t& c : m->color) c = (uint8_t)d.g();
        } else if (type == BRENIX_ACTION_MOD_LAYER) {
            a = act(type, mod, m->z);
            m->z = (uint8_t)d.below(8);
        } else {
            a = act(type, mod, m->scale);
            m->scale = (uint16_t)d.range(64, 1024);
        }
        return true;
    }
    case BRENIX_ACTION_MOD_MSB: {
        std::vector<uint32_t> bits = {MSYNTH_FLAG_MUTE, MSYNTH_FLAG_SOLO, MSYNTH_FLAG_BYPASS, 0};
        a = act(type, mod, d.pick(bits), (int32_t)d.pick(bits));
        return true;
    }
    case BRENIX_ACTION_MOD_UNMUTE_ALL:
        a = act(type);
        return true;
    case BRENIX_ACTION_MOD_VISUALIZER:
    case BRENIX_ACTION_MOD_MIDI_IN:
        a = act(type, mod, (uint32_t)d.below(type == BRENIX_ACTION_MOD_MIDI_IN ? 0x40 : 0x100000));
        return true;
    case BRENIX_ACTION_MOD_LINK:
        a = act(type, mod, module_num(d, e, d.chance(40)));
        return true;
    case BRENIX_ACTION_MOD_ADD:
        if (module_count >= d.max_modules) return false;
        a = act(type, 0, (uint32_t)type_index(MODULE_TYPES[d.below((int)std::size(MODULE_TYPES))]) | (uint32_t)e->sels << 16,
                d.range(0, 500), d.range(0, 500), (uint32_t)d.below(4));
        return true;
    case BRENIX_ACTION_MOD_REMOVE:
        if (module_count <= 1 && mod != 0) return false;
        a = act(type, mod);
        return true;
    case BRENIX_ACTION_MOD_RANDOMIZE:
        a = act(type, mod);
        out->after = [&d, mod, e] { shake_controllers(d, mod, e); };
        return true;
    case BRENIX_ACTION_MOD_LOAD: {
        if (module_count >= d.max_modules) return false;
        int n = load_module(module_file(d), -1, d.range(0, 500), d.range(0, 500), d.below(4), 0, e);
        if (n < 0) return false;
        a = act(type, (uint32_t)n, (uint32_t)e->sels);
        out->caller_made = true;
        return true;
    }
    case BRENIX_ACTION_MOD_EXCHANGE:
        a = act(type, mod, module_num(d, e, d.chance(5)));
        return true;
    case BRENIX_ACTION_CTL_MIDI_MAP: {
        uint32_t ctl = m && m->ctls_num ? (uint32_t)d.below((int)m->ctls_num + 1) : 0;
        uint32_t binding = d.chance(30) ? 0 : msynth_midi_binding(MSYNTH_MIDI_CONTROL_CHANGE, (uint32_t)d.below(16), (uint32_t)d.below(3));
        a = act(type, mod, ctl, (int32_t)binding, (int32_t)msynth_midi_pars((uint32_t)d.below(128), 0, 200));
        return true;
    }
    case BRENIX_ACTION_SNAPSHOT: {
        // A merge into a full Output list grows it by two entries, and the action, made after
        // the merge, cannot know the length before: its undo leaves two empty entries. Not
        // a link lost, but not the same bytes either, so the run merges modules only where
        // the Output has room.
        const msynth_module& output = net->mods[0];
        bool room = std::count(output.input_links, output.input_links + std::max(output.input_links_num, 0), -1) > 0;
        bool with_module = module_count < d.max_modules && room && d.chance(50);
        if ((int)occupied_slots(e).size() >= d.max_patterns) return false;
        uint32_t flags = BRENIX_LOAD_MERGE_PATTERNS | BRENIX_LOAD_KEEP_MARKS | (with_module ? (uint32_t)BRENIX_LOAD_MERGE_MODULES : 0u);
        if (load_proj(merge_file(d, with_module), flags, e) != 0) return false;
        a = act(type, 0, 0, e->patn);
        out->caller_made = true;
        return true;
    }
    }
    return false;
}

static bool make_action(dice& d, brenix_engine* e, made_action* out) {
    uint32_t type = (uint32_t)d.below(BRENIX_ACTION_TYPES);
    out->a = act(type);
    if (type <= BRENIX_ACTION_PAT_FLAGS) return make_pattern_action(type, d, e, out);
    if (type <= BRENIX_ACTION_RECORD) return make_timeline_action(type, d, e, out);
    if (type == BRENIX_ACTION_RESTART_LINE || type == BRENIX_ACTION_SYNC_FLAGS) {
        out->a = act(type, (uint32_t)d.below(200));
        return true;
    }
    return make_module_action(type, d, e, out);
}

// [SECTION] The run

// The song a run starts from: patterns with notes and a clone, modules linked to the Output.
static void start_song(dice& d, brenix_engine* e) {
    name_song(e);
    for (int i = 0; i < 4; i++) {
        int slot = brenix_new_pattern(d.range(4, 32), d.range(1, 6), i * 40, i * 20, (uint32_t)i, e);
        brenix_pattern* p = e->pats[slot];
        for (int c = 0; c < p->data_xsize * p->data_ysize; c++) p->data[c] = random_cell(d);
    }
    brenix_clone_pattern(1, 200, 40, e);
    brenix_set_pattern_name(0, "Intro", e);
    for (int i = 0; i < 4; i++) {
        int n = msynth_add_module(-1, msynth_find_module_type(MODULE_TYPES[d.below((int)std::size(MODULE_TYPES))]), nullptr,
                                  0, 50 * i, 40, 0, 125, 6, e->net);
        msynth_do_command((uint32_t)n, MSYNTH_CMD_SETUP_FINISHED, e->net);
        msynth_toggle_link(i == 0 ? 0 : (uint32_t)n - 1, (uint32_t)n, e->net);
    }
}

// A small history, so the oldest levels are dropped now and then.
static void small_history(dice& d, brenix_engine* e) {
    undo_deinit(&e->undo);
    undo_init((uint64_t)d.range(24, 512) * 1024, brenix_action_handler, e, &e->undo);
}

class history_run {
public:
    history_run(uint64_t seed) : d{std::mt19937_64(seed), 0, 0} {
        d.max_patterns = MAX_PATTERNS[d.below((int)std::size(MAX_PATTERNS))];
        d.max_modules = MAX_MODULES[d.below((int)std::size(MAX_MODULES))];
        fail_percent = FAIL_PERCENTS[d.below((int)std::size(FAIL_PERCENTS))];
        reload_permille = RELOAD_PERMILLES[d.below((int)std::size(RELOAD_PERMILLES))];
        brenix_engine_init(ACTION_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
        start_song(d, &e);
        small_history(d, &e);
        images.push_back(history_image(&e));
    }
    ~history_run() { brenix_engine_deinit(&e); }

    // One random step; "" while the song is what the history says, else what went wrong.
    std::string step() {
        int kind = d.below(1000);
        bool short_memory = d.chance(fail_percent);
        if (kind < 550) return action(short_memory);
        if (kind < 800) return move(false, short_memory);
        if (kind < 1000 - reload_permille) return move(true, short_memory);
        return reload();
    }

    // Undoes to the oldest recorded point.
    std::string undo_all() {
        while (e.undo.current > 0) {
            std::string r = move(false, false);
            if (!r.empty()) return r;
        }
        return check(images[0], "undo to the start");
    }

    // The last steps, for the failure message.
    std::string trail() const {
        std::string t;
        for (const std::string& s : steps) t += "  " + s + "\n";
        return t;
    }

private:
    dice d;
    int fail_percent;
    int reload_permille;
    brenix_engine e{};
    std::deque<std::string> images;  // images[i]: the song after i of the recorded actions
    std::deque<std::string> steps;   // what the last steps were
    std::string last;

    void note(std::string what) {
        last = what;
        steps.push_back(std::move(what));
        if (steps.size() > 16) steps.pop_front();
    }

    std::string check(const std::string& want, const char* what) {
        std::string diff = image_diff(history_image(&e), want);
        return diff.empty() ? "" : std::string(what) + ": " + diff;
    }

    void limit(bool short_memory) {
        // Mostly a little memory, so the first allocations of a step fail too.
        int most = d.chance(50) ? 256 : (int)FAIL_BYTES;
        if (short_memory) kmem_set_test_limit(kmem_get_usage() + (uint64_t)d.below(most));
    }

    // The manager dropped its oldest levels: their images go too.
    std::string settle(const char* what) {
        while (images.size() > e.undo.end + 1) images.pop_front();
        if (images.size() != e.undo.end + 1) return std::string(what) + ": the history grew by itself";
        return check(images[e.undo.current], what);
    }

    std::string action(bool short_memory) {
        made_action m;
        if (!make_action(d, &e, &m)) return "";
        if (m.caller_made) short_memory = false;
        note("action " + std::to_string(m.a.type) + " (" + std::to_string(m.a.par1) + ", " + std::to_string(m.a.par2) +
             ", " + std::to_string(m.a.par3) + ", " + std::to_string(m.a.par4) + ")" + (short_memory ? " short of memory" : ""));
        uint64_t current = e.undo.current, end = e.undo.end;
        limit(short_memory);
        int r = undo_add_action(&m.a, &e.undo);
        kmem_set_test_limit(0);
        if (r != 0) {
            kmem_free(m.a.data);
            if (m.caller_made) return "the caller's action failed";
            if (e.undo.current != current || e.undo.end != end) return "a failed action changed the history";
            return check(images[current], "a failed action changed the song");
        }
        if (m.after) m.after();
        undo_next_level(&e.undo);
        images.resize(current + 1);
        images.push_back(history_image(&e));
        return settle("action");
    }

    std::string move(bool redo, bool short_memory) {
        uint64_t current = e.undo.current;
        if (redo ? current == e.undo.end : current == 0) return "";
        note(std::string(redo ? "redo" : "undo") + (short_memory ? " short of memory" : ""));
        limit(short_memory);
        if (redo) execute_redo(&e.undo);
        else execute_undo(&e.undo);
        kmem_set_test_limit(0);
        if (e.undo.end == 0) {
            // Reset: the step failed (the song stays) or its data went over the limit (done).
            std::string now = history_image(&e);
            uint64_t done = redo ? current + 1 : current - 1;
            std::string diff = now == images[done] ? "" : image_diff(now, images[current]);
            images = {now};
            return diff.empty() ? "" : last + " reset the history and left the song changed: " + diff;
        }
        return settle(last.c_str());
    }

    // Save, then load the bytes as a user opens the file again: a new song and history. (The
    // load may move a current pattern that names no slot, as it should: the view is left out.)
    std::string reload() {
        note("save and reload");
        std::string before = history_image(&e);
        if (load_proj(save_proj(&e), 0, &e) != 0) return "the saved project did not load";
        small_history(d, &e);
        images = {history_image(&e)};
        std::string diff = image_diff(images[0], before);
        return diff.empty() ? "" : "the reloaded project saves differently: " + diff;
    }
};

TEST(action_history, random_edits_undos_redos_and_reloads_give_back_the_recorded_song) {
    uint64_t steps = env_number("BRENIX_ACTION_STEPS", CI_STEPS);
    uint64_t first_seed = env_number("BRENIX_ACTION_SEED", 1);
    uint64_t runs = env_number("BRENIX_ACTION_RUNS", 1);
    for (uint64_t seed = first_seed; seed < first_seed + runs; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        msynth_get_noise_table();  // made once for the process by the first module that asks
        uint64_t usage = kmem_get_usage();
        {
            history_run run(seed);
            for (uint64_t i = 0; i < steps; i++) {
                std::string r = run.step();
                ASSERT_EQ(r, "") << "step " << i << ", the last steps:\n" << run.trail();
            }
            ASSERT_EQ(run.undo_all(), "");
        }
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
}
