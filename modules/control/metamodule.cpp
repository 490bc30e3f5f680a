// modules/control/metamodule.cpp: MetaModule, a whole project inside one module. One render:
//   volume and tempo follow the controllers -> the module's GENERATOR/EFFECT bits follow the
//   Input module -> the module's input lent to the Input module by pointer -> brenix_render of
//   the nested engine (no output buffer of its own) -> the nested Output module's inputs
//   copied to the outputs -> the events left at the nested Output passed on -> input given back.
// Threads: render, notes and controllers on the audio thread with the module's mutex held by
// the net (the nested engine's lock); INIT, SETUP_FINISHED, the saves and CLOSE on the main
// thread, and metamodule_load there under that mutex. Records: metamodule.h; panel:
// metamodule_window.cpp.
#include "modules/control/metamodule.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_proj_file.h"
#include "engine/brenix_proj_load.h"
#include "engine/brenix_render.h"
#include "engine/brenix_shared.h"
#include "engine/brenix_transport.h"
#include "engine/msynth_brenix.h"
#include "modules/module_common.h"
#include "modules/module_panel.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"
#include "widgets/dialog.h"

constexpr uint32_t TYPE_SLOT = 33;
constexpr uint32_t PITCH_VERSION = 0x0108FFFF;   // newer projects: events tuned to the Input module
constexpr uint32_t DELAY_VERSION = 0x010902FF;   // newer projects: the restart plays with effect 0x1D
constexpr uint8_t  PLAY_EFFECT = 0x1D;
constexpr uint32_t INPUT_BITS = MSYNTH_FLAG_GENERATOR | MSYNTH_FLAG_EFFECT;

// [SECTION] Helpers

static metamodule_data* data_of(uint32_t mod, msynth_net* net) {
    return (metamodule_data*)net->mods[mod].data;
}

// The nested engine while it can be used: container made and engine ready.
static brenix_engine* ready_engine(const metamodule_data* d) {
    brenix_engine* e = d && d->container && d->container->engines_num > 0 ? d->container->engines[0] : nullptr;
    return e && brenix_shared_load(e->ready, std::memory_order_acquire) ? e : nullptr;
}

static brenix_engine* any_engine(const metamodule_data* d) {
    return d && d->container && d->container->engines_num > 0 ? d->container->engines[0] : nullptr;
}

static void send_command(uint8_t note, uint16_t value, uint8_t effect, brenix_engine* e) {
    brenix_command c;
    memset(&c, 0, sizeof(c));
    c.n.note = note;
    c.n.effect = effect;
    c.n.ctl_val = value;
    brenix_send_command(&c, e);
}

// The flags word is rewritten by the render and by the Edit button: bit operations only.
static void set_flag_bits(msynth_module* m, uint32_t set, uint32_t clear) {
    std::atomic_ref<uint32_t> f(m->flags);
    if (clear) f.fetch_and(~clear, std::memory_order_relaxed);
    if (set) f.fetch_or(set, std::memory_order_relaxed);
}

int metamodule_net_depth(const msynth_net* net) {
    int depth = 0;
    while (net && net->host && net->host->callback == msynth_brenix_module_lock_callback && depth <= METAMODULE_MAX_DEPTH) {
        const msynth_brenix* c = (const msynth_brenix*)net->host->callback_data;
        net = c ? c->net : nullptr;
        depth++;
    }
    return depth;
}

// [SECTION] Lifecycle

static int64_t metamodule_init(uint32_t mod, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    module_ctl_row rows[METAMODULE_CTLS] = {
        {43, "", 0, 1024, 256, MSYNTH_CTL_SCALED, 256, 0},                   // Volume
        {105, "", 1, 256, 1, MSYNTH_CTL_DIRECT, 256, 1},                     // Input module
        {106, msynth_get_text(29), 0, 2, 0, MSYNTH_CTL_DIRECT, 2, 1},        // Play patterns
        {100, "", 1, 800, 125, MSYNTH_CTL_DIRECT, 125, 1},                   // BPM
        {101, "", 1, 31, 6, MSYNTH_CTL_DIRECT, 6, 1},                        // TPL
    };
    for (int i = METAMODULE_USER; i < METAMODULE_CTLS; i++)
        rows[i] = {102, "", 0, 256, 0, MSYNTH_CTL_SCALED, 256, 2};           // User defined
    module_register_ctls(mod, rows, METAMODULE_CTLS, d->ctl, net);
    msynth_set_ctls_count(mod, METAMODULE_USER + 6, net);
    d = data_of(mod, net);
    for (metamodule_note& n : d->notes) n = {0, -1};
    d->held = 0;
    d->container = msynth_brenix_new(net, (int)mod, 1, 0);
    d->image_size = 0;
    for (char*& name : d->names) name = nullptr;
    const uint8_t defaults[METAMODULE_OPTIONS_SIZE] = {3, 0, 0, 0};
    memcpy(d->def_opt, defaults, sizeof(defaults));
    d->opt = d->def_opt;
    wm_window* win = module_panel_new(mod, "MetaModule GUI", metamodule_gui_handler, &d->wm, net);
    if (win && win->data) {
        metamodule_gui_data* g = (metamodule_gui_data*)win->data;
        g->data = d;
        g->mod_num = (int32_t)mod;
        g->net = net;
        net->mods[mod].gui_height = g->height;
        metamodule_fill_user_ctls_window((int)mod, net);
    }
    return 1;
}

// Chunk 0 (the project image that came with the module) into the nested engine.
static void load_image_chunk(uint32_t mod, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    uint64_t size = 0;
    if (msynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr) != 0) return;
    brenix_engine* e = any_engine(d);
    // Each image loads its own MetaModules here: a crafted file would nest without end.
    if (e && metamodule_net_depth(net) >= METAMODULE_MAX_DEPTH) {
        klog_printf("MetaModule %x: nested deeper than %d levels; its project is not loaded\n", mod,
                    METAMODULE_MAX_DEPTH);
    } else if (e) {
        kfs_fd f = kfs_open_in_memory(msynth_get_chunk(mod, 0, net), size);
        if (f) {
            d->image_size = (int64_t)size;
            brenix_load_proj_from_fd(f, BRENIX_LOAD_SORT_ONCE, e);
            kfs_close(f);
        }
    }
    msynth_remove_chunk(mod, 0, net);
}

static int64_t metamodule_setup_finished(uint32_t mod, msynth_net* net) {
    load_image_chunk(mod, net);
    metamodule_data* d = data_of(mod, net);
    // A shorter map from a file is grown with zeros: all 27 entries are read.
    d->map = (uint32_t*)msynth_get_or_new_chunk(mod, 1, METAMODULE_MAP_SIZE, nullptr, 0, net);
    int created = 0;
    uint8_t* opt = (uint8_t*)msynth_get_or_new_chunk(mod, 2, METAMODULE_OPTIONS_SIZE, &created, 0, net);
    if (opt && created) memcpy(opt, d->def_opt, METAMODULE_OPTIONS_SIZE);
    d->opt = opt ? opt : d->def_opt;
    // The count indexes the names, the map and the controllers: a file may hold any byte.
    if (d->opt[METAMODULE_OPT_USER_CTLS] > METAMODULE_USER_CTLS) d->opt[METAMODULE_OPT_USER_CTLS] = METAMODULE_USER_CTLS;
    msynth_set_ctls_count(mod, METAMODULE_USER + d->opt[METAMODULE_OPT_USER_CTLS], net);
    metamodule_rebuild_user_ctls((int)mod, net);
    metamodule_fill_user_ctls_window((int)mod, net);
    return 1;
}

// The nested project as chunk 0. A failed nested save fails the save it is part of (-1):
// saved without chunk 0, the nested project would be lost at the next load.
static int64_t metamodule_before_save(uint32_t mod, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    brenix_engine* e = any_engine(d);
    if (!e) return 1;
    void* block = kmem_new(4, "metamodule_before_save");
    kfs_fd f = block ? kfs_open_in_memory(block, 0) : 0;
    if (!f) {
        kmem_free(block);
        klog_printf("MetaModule %x save error %d\n", mod, -1);
        return -1;
    }
    int err = brenix_save_proj_to_fd(f, 0, e);
    void* data = kfs_get_data(f);
    uint64_t len = kfs_tell(f);
    kfs_close(f);
    void* image = err ? nullptr : kmem_resize(data, len ? len : 1);
    if (!image) {
        if (!err) err = -2;
        kmem_free(data);
        char text[64];
        snprintf(text, sizeof(text), "MetaModule %x save error %d", mod, err);
        if (d->wm) edialog(text, nullptr, d->wm);
        klog_printf("%s\n", text);
        return -1;
    }
    msynth_new_chunk(mod, 0, 1, 0, 0, net);
    msynth_replace_chunk_data(mod, 0, image, net);
    return 1;
}

static int64_t metamodule_clean(uint32_t mod, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    if (brenix_engine* e = ready_engine(d)) {
        send_command(BRENIX_CMD_STOP, 0, 0, e);
        send_command(BRENIX_CMD_CLEAN, 0, 0, e);
    }
    for (metamodule_note& n : d->notes) n.active = 0;
    d->held = 0;
    return 1;
}

static int64_t metamodule_close(uint32_t mod, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    module_panel_remove(mod, d->wm, net);
    d->wm = nullptr;
    msynth_brenix_remove(d->container);
    d->container = nullptr;
    for (char*& name : d->names) {
        kmem_free(name);
        name = nullptr;
    }
    for (int i = 0; i < METAMODULE_USER_CTLS && (uint32_t)(METAMODULE_USER + i) < net->mods[mod].ctls_num; i++)
        net->mods[mod].ctls[METAMODULE_USER + i].name = msynth_get_text(102);
    d->map = nullptr;
    d->opt = d->def_opt;
    return 1;
}

// [SECTION] Render

struct lent_input {
    msynth_module* m;          // the Input module, NULL when nothing was lent
    float*         inputs[2];
    int32_t        in_start[2];
};

// The module's input becomes the Input module's for this render: pointers, no copy.
static void lend_input(msynth_module* m, int c, int32_t o, msynth_module* in, lent_input* lent) {
    lent->m = nullptr;
    for (int s = 0; s < c; s++)
        if (!m->inputs[s]) return;
    lent->m = in;
    for (int i = 0; i < 2; i++) {
        lent->inputs[i] = in->inputs[i];
        lent->in_start[i] = in->in_start[i];
    }
    in->state |= MSYNTH_STATE_INPUT_SET;
    for (int i = 0; i < std::min(in->input_num, 2); i++) {
        int s = std::min(i, c - 1);
        in->inputs[i] = m->inputs[s] + o;
        in->in_start[i] = std::max(0, m->in_start[s] - o);
    }
}

static void give_back_input(lent_input* lent) {
    msynth_module* in = lent->m;
    if (!in) return;
    for (int i = 0; i < 2; i++) {
        in->inputs[i] = lent->inputs[i];
        in->in_start[i] = lent->in_start[i];
    }
    in->state &= (uint8_t)~MSYNTH_STATE_INPUT_SET;
}

static bool no_input_links(const msynth_module* in) {
    for (int32_t i = 0; i < in->input_links_num; i++)
        if (in->input_links[i] >= 0) return false;
    return true;
}

// The events left at the nested Output module go to the modules linked to this one.
static void pass_events_on(uint32_t mod, int32_t o, msynth_net* inner, msynth_net* net) {
    const msynth_module* out = &inner->mods[0];
    for (uint32_t k = 0; k < out->events_num; k++) {
        msynth_event evt = inner->events[out->events[k]];
        evt.id = (int32_t)((uint32_t)module_event_id(evt.id, mod) + (uint32_t)METAMODULE_ID_ADD);
        evt.offset += o;
        module_send_event(mod, &evt, net);
    }
}

// The nested Output module's inputs into the outputs over [o, o + frames); false when silent.
static bool copy_output(msynth_module* m, int c, int32_t o, int32_t frames, const msynth_module* out) {
    bool signal = false;
    for (int i = 0; i < c; i++)
        if (out->inputs[i] && out->in_start[i] < frames) signal = true;
    if (!signal) return false;
    int taken = std::max(out->output_num, 1);
    for (int i = 0; i < c; i++) {
        if (!m->outputs[i]) continue;
        int s = std::min(i, taken - 1);
        const float* src = out->inputs[s];
        // Before its signal start a buffer holds whatever an earlier block left there.
        int32_t start = src ? std::clamp(out->in_start[s], 0, frames) : frames;
        memset(m->outputs[i] + o, 0, (size_t)start * sizeof(float));
        if (start < frames) memcpy(m->outputs[i] + o + start, src + start, (size_t)(frames - start) * sizeof(float));
    }
    return true;
}

static int64_t metamodule_render(uint32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    metamodule_data* d = (metamodule_data*)m->data;
    brenix_engine* e = ready_engine(d);
    int32_t o = m->render_offset, frames = m->render_frames;
    if (!e || frames <= 0) return MSYNTH_RENDER_NOTHING;
    int c = std::clamp(m->output_num, 1, 2);
    bool has_input = false;
    for (int i = 0; i < c; i++)
        if (m->inputs[i] && m->in_start[i] < o + frames) has_input = true;
    msynth_net* inner = e->net;
    brenix_shared_store(inner->global_volume, d->ctl[METAMODULE_VOLUME]);  // a save reads it meanwhile
    if (e->bpm != d->ctl[METAMODULE_BPM] || e->tpl != d->ctl[METAMODULE_TPL]) {
        d->ctl[METAMODULE_BPM] = e->bpm;
        d->ctl[METAMODULE_TPL] = e->tpl;
        m->change_counter++;
    }
    uint32_t flags = m->flags;
    uint32_t want = flags;
    lent_input lent = {nullptr, {nullptr, nullptr}, {0, 0}};
    msynth_module* in = msynth_get_module((uint32_t)d->ctl[METAMODULE_INPUT_MODULE], inner);
    if (in) {
        want = (want & ~INPUT_BITS) | (in->flags & INPUT_BITS);
        if ((in->flags & MSYNTH_FLAG_EFFECT) && !(in->flags & MSYNTH_FLAG_NO_INPUT_MIXING) && no_input_links(in) &&
            has_input)
            lend_input(m, c, o, in, &lent);
    }
    if (d->ctl[METAMODULE_PLAY_PATTERNS] != 0) want |= MSYNTH_FLAG_GENERATOR;
    if ((want ^ flags) & INPUT_BITS) set_flag_bits(m, want & INPUT_BITS, ~want & INPUT_BITS);

    brenix_render_request q;
    memset(&q, 0, sizeof(q));
    q.out_type = 1;
    q.frames = frames;
    q.out_channels = c;
    q.out_time = (uint32_t)net->block_time;
    int64_t result = MSYNTH_RENDER_NOTHING;
    if ((brenix_render(&q, e) & 0xFF) != 0) {
        m = &net->mods[mod];
        if (copy_output(m, c, o, frames, &inner->mods[0])) result = MSYNTH_RENDER_SIGNAL;
        if (d->opt[METAMODULE_OPT_NO_EVENTS] == 0 && !(m->state & MSYNTH_STATE_MUTED))
            pass_events_on(mod, o, inner, net);
    }
    give_back_input(&lent);
    return result;
}

// [SECTION] Events from the outer net

// To the Input module at the nested engine's next render piece, tuned to it.
static void forward(const msynth_event* evt, metamodule_data* d, msynth_net* net, brenix_engine* e) {
    msynth_event copy = *evt;
    uint32_t n = (uint32_t)d->ctl[METAMODULE_INPUT_MODULE];
    if ((copy.command == MSYNTH_CMD_NOTE_ON || copy.command == MSYNTH_CMD_SET_PITCH) &&
        net->base_version > PITCH_VERSION && n < e->net->mods_num) {
        const msynth_module* in = &e->net->mods[n];
        copy.note.pitch -= in->finetune + in->relnote * 256;
    }
    brenix_add_msynth_event_NOT_SAFE((int)n, &copy, e);
}

static uint8_t play_effect(msynth_net* net) {
    return net->base_version > DELAY_VERSION ? PLAY_EFFECT : 0;
}

static void set_pitch_offset(const msynth_event* evt, metamodule_data* d, brenix_engine* e) {
    e->pitch_offset = d->opt[METAMODULE_OPT_ARPEGGIATOR] ? evt->note.pitch - METAMODULE_PITCH_C5 : 0;
}

static void set_velocity_scale(const msynth_event* evt, metamodule_data* d, brenix_engine* e) {
    e->velocity_scale = d->opt[METAMODULE_OPT_VELOCITY] ? evt->note.velocity : 256;
}

static void restart_song(const msynth_event* evt, metamodule_data* d, msynth_net* net, brenix_engine* e) {
    send_command(BRENIX_CMD_SET_LINE, 0, 0, e);
    e->stop_at_end = d->ctl[METAMODULE_PLAY_PATTERNS] == 2;
    send_command(BRENIX_CMD_PLAY, 0, play_effect(net), e);
    set_pitch_offset(evt, d, e);
    set_velocity_scale(evt, d, e);
}

// A note held while "Play patterns" is on: true when the song starts again.
static bool hold_note(int32_t id, metamodule_data* d) {
    if (d->held <= 0) {
        d->notes[0] = {1, id};
        d->held = 1;
        return true;
    }
    for (const metamodule_note& n : d->notes)
        if (n.active && n.id == id) return true;
    for (metamodule_note& n : d->notes) {
        if (n.active) continue;
        n = {1, id};
        d->held++;
        return true;
    }
    return false;  // all 16 held: the 17th neither takes a slot nor restarts
}

static void note_off(int32_t id, metamodule_data* d, brenix_engine* e) {
    for (metamodule_note& n : d->notes) {
        if (!n.active || n.id != id) continue;
        n = {0, -1};
        if (d->held-- == 1) send_command(BRENIX_CMD_STOP, 0, 0, e);
        return;
    }
}

// The song line a phase event starts: 64-bit, as long songs pass 65536 lines. The command
// carries 16 bits of line.
static int32_t phase_line(const msynth_event* evt, brenix_engine* e) {
    int64_t line = evt->command == MSYNTH_CMD_SET_PHASE_SAMPLES
                       ? (int64_t)(evt->i.val >> 8)
                       : ((int64_t)(evt->i.val & 0x7FFF) * std::max(e->song_lines, 0)) >> 15;
    return (int32_t)std::clamp<int64_t>(line, 0, 0xFFFF);
}

static int64_t metamodule_event(uint32_t mod, msynth_event* evt, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    brenix_engine* e = ready_engine(d);
    if (!e) {
        if (evt->command == MSYNTH_CMD_ALL_NOTES_OFF) {
            for (metamodule_note& n : d->notes) n = {0, -1};
            d->held = 0;
        }
        return 1;
    }
    bool playing = d->ctl[METAMODULE_PLAY_PATTERNS] != 0;
    switch (evt->command) {
    case MSYNTH_CMD_NOTE_ON:
        if (!playing) e->velocity_scale = 256;
        else if (hold_note(evt->id, d)) restart_song(evt, d, net, e);
        break;
    case MSYNTH_CMD_SET_PITCH:
        if (playing && d->held > 0) set_pitch_offset(evt, d, e);
        break;
    case MSYNTH_CMD_SET_VELOCITY:
        if (playing && d->held > 0) set_velocity_scale(evt, d, e);
        break;
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
        if (playing) {
            send_command(BRENIX_CMD_SET_LINE, (uint16_t)phase_line(evt, e), 0, e);
            send_command(BRENIX_CMD_PLAY, 0, play_effect(net), e);
        }
        break;
    case MSYNTH_CMD_NOTE_OFF:
        if (playing && d->held > 0) note_off(evt->id, d, e);
        break;
    case MSYNTH_CMD_ALL_NOTES_OFF:
        send_command(BRENIX_CMD_STOP, 0, 0, e);
        forward(evt, d, net, e);
        for (metamodule_note& n : d->notes) n = {0, -1};
        d->held = 0;
        return 1;
    default:
        break;
    }
    forward(evt, d, net, e);
    return 1;
}

static int64_t metamodule_set_ctl(uint32_t mod, const msynth_event* evt, msynth_net* net) {
    metamodule_data* d = data_of(mod, net);
    brenix_engine* e = ready_engine(d);
    if (!e) return 0;
    uint32_t num = evt->ctl.num;
    uint32_t v = evt->ctl.val;
    if (num == METAMODULE_BPM && v != 0) e->bpm = (uint16_t)v;
    if (num == METAMODULE_TPL && v != 0) e->tpl = (uint8_t)v;
    if (num >= METAMODULE_USER && num < (uint32_t)METAMODULE_CTLS && d->map) {
        uint32_t entry = d->map[num - METAMODULE_USER];
        msynth_event copy = *evt;
        copy.ctl.num = (uint16_t)(entry >> 16);
        brenix_add_msynth_event_NOT_SAFE((int)(entry & 0xFFFF), &copy, e);
    }
    return 0;
}

// [SECTION] User controllers

// The nested module and controller map entry i names, or NULL.
static msynth_module* mapped_module(const metamodule_data* d, int i, uint32_t* ctl) {
    brenix_engine* e = any_engine(d);
    if (!e || !d->map) return nullptr;
    uint32_t entry = d->map[i];
    msynth_module* t = msynth_get_module(entry & 0xFFFF, e->net);
    *ctl = entry >> 16;
    return t && *ctl < t->ctls_num ? t : nullptr;
}

// Chunk 8 + i as a string cut at the chunk's end, or NULL when absent or empty.
static char* name_of_chunk(uint32_t mod, int i, msynth_net* net) {
    uint64_t size = 0;
    if (msynth_get_chunk_info(mod, METAMODULE_NAME_CHUNK + (uint32_t)i, net, &size, nullptr, nullptr) != 0) return nullptr;
    const char* text = (const char*)msynth_get_chunk(mod, METAMODULE_NAME_CHUNK + (uint32_t)i, net);
    size_t len = text ? strnlen(text, size) : 0;
    if (len == 0) return nullptr;
    char* copy = (char*)kmem_new(len + 1, "metamodule_rebuild_user_ctls");
    if (!copy) return nullptr;
    memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}

void metamodule_rebuild_user_ctls(int mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module((uint32_t)std::max(mod_num, 0), net);
    if (mod_num < 0 || !m || !m->data) return;
    metamodule_data* d = (metamodule_data*)m->data;
    uint32_t mod = (uint32_t)mod_num;
    m->change_counter++;
    for (int i = 0; i < METAMODULE_USER_CTLS && (uint32_t)(METAMODULE_USER + i) < m->ctls_num; i++) {
        msynth_ctl* ctl = &m->ctls[METAMODULE_USER + i];
        // The controller keeps pointing at the old name until it has the new one.
        char* old = d->names[i];
        uint32_t k = 0;
        msynth_module* t = mapped_module(d, i, &k);
        char* name = name_of_chunk(mod, i, net);
        if (!name && t && t->ctls[k].name) name = kmem_strdup(t->ctls[k].name);
        d->names[i] = name;
        ctl->name = name ? name : "...";
        kmem_free(old);
        if (!t) continue;
        const msynth_ctl& src = t->ctls[k];
        ctl->label = src.label;
        ctl->min = src.min;
        ctl->max = src.max;
        ctl->def = src.def;
        ctl->show_offset = src.show_offset;
        ctl->normal = src.normal;
        ctl->type = src.type;
        if (src.val) d->ctl[METAMODULE_USER + i] = *src.val;
    }
    m->ctls_set_counter++;
}

// [SECTION] Files

int metamodule_load(const char* path, int mod_num, msynth_net* net) {
    if (mod_num < 0) return -1;
    if (!path || !path[0]) return 0;
    msynth_module* m = msynth_get_module((uint32_t)mod_num, net);
    metamodule_data* d = m && m->handler == msynth_metamodule ? (metamodule_data*)m->data : nullptr;
    brenix_engine* e = any_engine(d);
    if (!e) return -1;
    uint64_t size = kfs_get_file_size(path);
    // The nested engine's lock (the module's mutex; the net renders the module as silence
    // while it is held) from the load until the controllers have taken the project's values:
    // a block rendered in between would write the old Volume over the project's own.
    brenix_engine_lock(e);
    int err = brenix_load_proj(path, BRENIX_LOAD_SORT_ONCE, e);
    if (err == 0) {
        d->image_size = (int64_t)size;
        d->ctl[METAMODULE_VOLUME] = e->net->global_volume;
        metamodule_rebuild_user_ctls(mod_num, net);
    }
    brenix_engine_unlock(e);
    // A failed load may have emptied the nested project too: the outer one changed either way.
    msynth_count_change(mod_num, net);
    if (err != 0) return err;
    metamodule_fill_user_ctls_window(mod_num, net);
    return 0;
}

// [SECTION] Window stack

void metamodule_set_stack_edit(uint32_t mod_num, bool on, msynth_net* net) {
    if (!net) return;
    // Under the lock the render runs in: even the exists test reads the word it rewrites.
    brenix_engine* host = net->host;
    if (host) brenix_engine_lock(host);
    if (msynth_module* m = msynth_get_module(mod_num, net)) {
        uint32_t bit = MSYNTH_FLAG_STACK_EDIT;
        set_flag_bits(m, on ? bit : 0u, on ? 0u : bit);
    }
    if (host) brenix_engine_unlock(host);
}

int metamodule_find_stack_edit(msynth_net* net) {
    if (!net) return -1;
    brenix_engine* host = net->host;
    if (host) brenix_engine_lock(host);
    int found = -1;
    for (uint32_t i = 0; i < net->mods_num && found != -2; i++) {
        msynth_module* m = msynth_get_module(i, net);
        if (!m || !(m->flags & MSYNTH_FLAG_STACK_EDIT)) continue;
        found = found >= 0 ? -2 : (int)i;
    }
    if (host) brenix_engine_unlock(host);
    return found;
}

// [SECTION] Handler

int64_t msynth_metamodule(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(metamodule_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "MetaModule is a full-featured copy of Brenix. With this module you can include some .brenix file "
            "to your project and then use this file as synth or effect.",
            "MetaModule - это полноценная копия Brenix. С помощью этого модуля вы можете включить какой-либо "
            ".brenix файл в свой проект и затем использовать его как синтезатор или эффект.");
    case MSYNTH_CMD_INIT:           return metamodule_init(mod, net);
    case MSYNTH_CMD_SETUP_FINISHED: return metamodule_setup_finished(mod, net);
    case MSYNTH_CMD_BEFORE_SAVE:    return metamodule_before_save(mod, net);
    case MSYNTH_CMD_AFTER_SAVE:
        msynth_remove_chunk(mod, 0, net);
        return 1;
    case MSYNTH_CMD_CLEAN:          return metamodule_clean(mod, net);
    case MSYNTH_CMD_RENDER:         return metamodule_render(mod, net);
    case MSYNTH_CMD_NOTE_ON:
    case MSYNTH_CMD_SET_PITCH:
    case MSYNTH_CMD_SET_VELOCITY:
    case MSYNTH_CMD_SET_PHASE_SAMPLES:
    case MSYNTH_CMD_SET_PHASE:
    case MSYNTH_CMD_NOTE_OFF:
    case MSYNTH_CMD_ALL_NOTES_OFF:  return metamodule_event(mod, evt, net);
    case MSYNTH_CMD_SET_LOCAL_CTL:
    case MSYNTH_CMD_SET_GLOBAL_CTL: return metamodule_set_ctl(mod, evt, net);
    case MSYNTH_CMD_CLOSE:          return metamodule_close(mod, net);
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
