// msynth/msynth_net.cpp: the module net: init and deinit, the count of changes the session
// saves, adding, naming and removing modules, links, channel counts, MIDI output of a module
// and the default handler.
// Records and codes: msynth.h; chunks: msynth_chunk.cpp; rendering: msynth_render.cpp.
//
// Life of a module: msynth_add_module sends 7, 4, [2], 1, 10, 5, 6, [30]; links and
// commands while it lives; msynth_remove_module sends 35 (CLOSE) and then, with its
// private data already gone, the link-changed commands 33/34 of its own lists.
#include "msynth/msynth.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ksymtab.h"
#include "base/text_convert.h"
#include "engine/brenix_engine.h"
#include "msynth/msynth_dsp.h"
#include "sound/kalmir_midi.h"

// A stored link position beyond this is corrupt data, not a list to allocate.
constexpr int MAX_LINK_ENTRY = 65536;

// [SECTION] Helpers

static void* zalloc(uint64_t size, const char* who) {
    void* p = kmem_new(size, who);
    kmem_zero(p);
    return p;
}

// A module's input or output list as one view.
struct link_list {
    int32_t** links;
    int32_t*  num;
};

static link_list links_of(msynth_module* m, bool input) {
    if (input) return {&m->input_links, &m->input_links_num};
    return {&m->output_links, &m->output_links_num};
}

static int find_link(link_list l, int32_t value) {
    for (int i = 0; i < *l.num; i++)
        if ((*l.links)[i] == value) return i;
    return -1;
}

// Grows the list to len entries, new ones -1; false when memory runs out.
static bool grow_links(link_list l, int len) {
    if (len <= *l.num) return true;
    int32_t* grown = (int32_t*)kmem_resize(*l.links, (uint64_t)len * sizeof(int32_t));
    if (!grown) return false;
    for (int i = *l.num; i < len; i++) grown[i] = -1;
    *l.links = grown;
    *l.num = len;
    return true;
}

// Index of the first empty entry, growing the list by 2 when there is none; -1 on failure.
static int free_link_entry(link_list l) {
    int i = find_link(l, -1);
    if (i >= 0) return i;
    int old = *l.num;
    return grow_links(l, old + 2) ? old : -1;
}

// Empties every entry naming value; true when any changed.
static bool clear_link(link_list l, int32_t value) {
    bool changed = false;
    for (int i = 0; i < *l.num; i++) {
        if ((*l.links)[i] == value) {
            (*l.links)[i] = -1;
            changed = true;
        }
    }
    return changed;
}

static void links_changed(uint32_t mod_num, bool input, msynth_net* net) {
    msynth_do_command(mod_num, input ? MSYNTH_CMD_INPUT_LINKS_CHANGED : MSYNTH_CMD_OUTPUT_LINKS_CHANGED,
                      net);
}

// Frees the channel buffers and scope rings of a module record.
static void free_buffers(msynth_module* m, msynth_net* net) {
    for (int c = 0; c < 2; c++) {
        if (!(net->flags & MSYNTH_NET_NO_MODULE_BUFFERS)) {
            kmem_free(m->inputs[c]);
            kmem_free(m->outputs[c]);
            m->inputs[c] = nullptr;
            m->outputs[c] = nullptr;
        }
        kmem_free(m->scopes[c]);
        m->scopes[c] = nullptr;
    }
}

// Drops a list of removed module mod_num: each linked module loses mod_num from its
// opposite list (and hears of it), then mod_num hears that its own list changed.
static void drop_links(uint32_t mod_num, bool input, msynth_net* net) {
    msynth_module* m = &net->mods[mod_num];
    link_list own = links_of(m, input);
    int32_t* list = *own.links;
    int32_t count = *own.num;
    // Detached first, so a handler called below sees the list already gone.
    *own.links = nullptr;
    *own.num = 0;
    for (int i = 0; i < count; i++) {
        if (list[i] < 0) continue;
        msynth_module* other = msynth_get_module((uint32_t)list[i], net);
        if (other && clear_link(links_of(other, !input), (int32_t)mod_num))
            links_changed((uint32_t)list[i], !input, net);
    }
    kmem_free(list);
    links_changed(mod_num, input, net);
}

// [SECTION] Global state

int msynth_global_init() {
    return 0;
}

int msynth_global_deinit() {
    msynth_free_noise_table();
    return 0;
}

// [SECTION] Net lifecycle

int msynth_init(uint32_t flags, int sample_rate, int bpm, int tpl, brenix_engine* host,
                uint32_t base_version, msynth_net* net) {
    if (!net) return -1;
    memset(net, 0, sizeof(*net));
    net->flags = flags;
    net->fft_module = -1;
    net->global_volume = MSYNTH_VOLUME_DEFAULT;
    net->host = host;
    net->base_version = base_version;
    if (sample_rate <= 0) {
        klog_printf("msynth_init() error: sample rate %d\n", sample_rate);
        return -1;
    }
    net->sample_rate = sample_rate;
    net->max_block_frames = (int)((float)sample_rate * MSYNTH_BLOCK_SECONDS);

    net->mods = (msynth_module*)zalloc(MSYNTH_SLOTS_STEP * sizeof(msynth_module), "msynth_init");
    net->events = (msynth_event*)kmem_new(MSYNTH_EVENT_HEAP_START * sizeof(msynth_event), "msynth_init");
    if (!net->mods || !net->events) return -1;
    net->mods_num = MSYNTH_SLOTS_STEP;

    if (!(flags & MSYNTH_NET_NO_MIDI)) {
        // On the host engine's stream, so JACK MIDI ports go through its JACK client.
        net->midi_client = (kalmir_midi_client*)zalloc(sizeof(kalmir_midi_client), "msynth_init");
        if (!net->midi_client) return -1;
        kalmir_midi_client_open(net->midi_client, host ? host->ss : nullptr, "Brenix",
                                KALMIR_MIDI_CLIENT_MUTEX);
        net->midi_bindings = ksymtab_new(3);
        if (!net->midi_bindings) return -1;
    }
    if (!(flags & MSYNTH_NET_NO_SCOPES)) {
        int size = kprofile_get_int_value("fft", MSYNTH_FFT_DEFAULT, nullptr);
        net->fft_size = std::clamp(size, MSYNTH_FFT_MIN, MSYNTH_FFT_MAX);
        net->fft = (float*)zalloc((uint64_t)net->fft_size * sizeof(float), "msynth_init");
        if (!net->fft) return -1;
    }
    if (msynth_add_module(-1, nullptr, "Output", MSYNTH_FLAG_OUTPUT, 512, 512, 0, bpm, tpl, net) != 0)
        return -1;
    return 0;
}

void msynth_deinit(msynth_net* net) {
    if (!net) return;
    for (uint32_t i = 0; i < net->mods_num; i++) msynth_remove_module(i, net);
    if (net->midi_client) {
        kalmir_midi_client_close(net->midi_client);
        kmem_free(net->midi_client);
    }
    if (net->midi_bindings) {
        ksymtab_list_entry* list = ksymtab_get_list(net->midi_bindings);
        uint64_t n = kmem_get_size(list) / sizeof(ksymtab_list_entry);
        for (uint64_t i = 0; i < n; i++) kmem_free(list[i].ptr);
        kmem_free(list);
        ksymtab_remove(net->midi_bindings);
    }
    kmem_free(net->midi_in_list);
    kmem_free(net->fft);
    for (int c = 0; c < 2; c++) {
        kmem_free(net->temp_buf[c]);
        kmem_free(net->resample_buf[c]);
    }
    kmem_free(net->events);
    kmem_free(net->mods);
    kmem_free(net);
}

// [SECTION] Change count

void msynth_count_change(int32_t mod_num, msynth_net* net) {
    if (!net) return;
    const msynth_module* m = mod_num >= 0 ? msynth_get_module((uint32_t)mod_num, net) : nullptr;
    if (m && (m->flags & MSYNTH_FLAG_PREVIEW)) return;
    std::atomic_ref<uint32_t>(net->data_change_counter).fetch_add(1, std::memory_order_relaxed);
}

uint32_t msynth_get_change_count(const msynth_net* net) {
    if (!net) return 0;
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(net->data_change_counter)).load(std::memory_order_relaxed);
}

// [SECTION] Adding and removing modules

// The slot for a new module: the given free one, or the first free one (growing by 4).
static int take_slot(int slot, msynth_net* net) {
    if (slot >= 0) {
        if ((uint32_t)slot >= net->mods_num || (net->mods[slot].flags & MSYNTH_FLAG_EXISTS)) return -1;
        return slot;
    }
    for (uint32_t i = 0; i < net->mods_num; i++)
        if (!(net->mods[i].flags & MSYNTH_FLAG_EXISTS)) return (int)i;
    uint32_t old = net->mods_num;
    void* grown = kmem_resize2(net->mods, (uint64_t)(old + MSYNTH_SLOTS_STEP) * sizeof(msynth_module));
    if (!grown) return -1;
    net->mods = (msynth_module*)grown;
    net->mods_num = old + MSYNTH_SLOTS_STEP;
    return (int)old;
}

// Type name plus instance number: "Echo", "Echo2", "Echo3"... The instance is 1 + the
// largest one of the other slots with this handler, freed slots included.
static void name_from_type(int slot, msynth_net* net) {
    msynth_module* m = &net->mods[slot];
    const char* type_name = (const char*)msynth_do_command((uint32_t)slot, MSYNTH_CMD_GET_NAME, net);
    if (!type_name || !type_name[0]) type_name = "MODULE";
    m = &net->mods[slot];
    int instance = -1;
    for (uint32_t i = 0; i < net->mods_num; i++)
        if ((int)i != slot && net->mods[i].handler == m->handler)
            instance = std::max(instance, net->mods[i].instance);
    m->instance = instance + 1;
    if (m->instance == 0) {
        snprintf(m->name, sizeof(m->name), "%s", type_name);
        return;
    }
    // The type name gives way to the number, so long names stay distinct.
    char number[16];
    int digits = snprintf(number, sizeof(number), "%d", m->instance + 1);
    snprintf(m->name, sizeof(m->name), "%.*s%s", MSYNTH_NAME_LEN - digits, type_name, number);
}

// Undoes a creation that failed before MSYNTH_CMD_INIT: no commands, slot freed. The mutex
// goes only when it was made: one never made must not be destroyed.
static int abandon_slot(int slot, bool mutex_made, msynth_net* net) {
    msynth_module* m = &net->mods[slot];
    kmem_free(m->events);
    m->events = nullptr;
    kmem_free(m->data);
    m->data = nullptr;
    if (mutex_made) kmutex_destroy(&m->mutex);
    m->flags = 0;
    return -1;
}

// Buffers and scopes for n channels; false when an allocation failed.
static bool make_buffers(msynth_module* m, int n, msynth_net* net) {
    bool ok = true;
    int32_t frames = net->max_block_frames;
    for (int c = 0; c < 2; c++) {
        m->in_start[c] = frames;
        m->out_start[c] = frames;
    }
    uint64_t bytes = (uint64_t)frames * sizeof(float);
    for (int c = 0; c < n; c++) {
        if (!(net->flags & MSYNTH_NET_NO_MODULE_BUFFERS)) {
            m->inputs[c] = (float*)zalloc(bytes, "msynth_add_module");
            if (!m->inputs[c]) ok = false;
            if (!(m->flags & MSYNTH_FLAG_OUTPUT)) {
                m->outputs[c] = (float*)zalloc(bytes, "msynth_add_module");
                if (!m->outputs[c]) ok = false;
            }
        }
        if (!(net->flags & MSYNTH_NET_NO_SCOPES) && !(m->flags & MSYNTH_FLAG_NO_SCOPE)) {
            m->scopes[c] = (float*)zalloc(MSYNTH_SCOPE_SIZE * sizeof(float), "msynth_add_module");
            if (!m->scopes[c]) ok = false;
        }
    }
    return ok;
}

int msynth_add_module(int slot, msynth_handler handler, const char* name, uint32_t flags, int x,
                      int y, int z, int bpm, int tpl, msynth_net* net) {
    if (!net) return -1;
    int s = take_slot(slot, net);
    if (s < 0) return -1;
    // Handlers may reach the net, so the record is looked up again after each call.
    auto M = [&]() { return &net->mods[s]; };
    memset(M(), 0, sizeof(msynth_module));
    M()->net = net;
    M()->handler = handler ? handler : msynth_default_handler;
    M()->flags = flags | MSYNTH_FLAG_EXISTS;
    M()->midi_out_port = -1;
    M()->midi_out_bank = -1;
    M()->midi_out_prog = -1;
    for (msynth_midi_out_note& n : M()->midi_out_notes) n.id = -1;

    uint32_t type_flags = (uint32_t)msynth_do_command((uint32_t)s, MSYNTH_CMD_GET_FLAGS, net);
    M()->flags |= type_flags;
    M()->x = x;
    M()->y = y;
    M()->z = (uint8_t)z;
    M()->scale = 256;
    M()->visualizer_pars = kprofile_get_int_value("visualizer_pars", MSYNTH_VISUALIZER_DEFAULT, nullptr);
    const char* color = (const char*)msynth_do_command((uint32_t)s, MSYNTH_CMD_GET_COLOR, net);
    parse_rgb_string(color, &M()->color[0], &M()->color[1], &M()->color[2]);

    M()->events = (uint32_t*)kmem_new(MSYNTH_MODULE_EVENTS_START * sizeof(uint32_t), "msynth_add_module");
    if (!M()->events) return abandon_slot(s, false, net);

    if (name) snprintf(M()->name, sizeof(M()->name), "%s", name);
    else if (!(flags & MSYNTH_FLAG_OUTPUT)) name_from_type(s, net);

    bool mutex_made = (M()->flags & MSYNTH_FLAG_MUTEX) && kmutex_init(&M()->mutex, 0) == 0;

    int64_t data_size = msynth_do_command((uint32_t)s, MSYNTH_CMD_GET_DATA_SIZE, net);
    if (data_size > 0) {
        M()->data = zalloc((uint64_t)data_size, "msynth_add_module");
        if (!M()->data) return abandon_slot(s, mutex_made, net);
    }

    msynth_do_command((uint32_t)s, MSYNTH_CMD_INIT, net);
    M()->flags |= MSYNTH_FLAG_INITIALIZED;

    int inputs = (int)std::clamp<int64_t>(msynth_do_command((uint32_t)s, MSYNTH_CMD_GET_INPUTS_NUM, net), 0, 2);
    int outputs = (int)std::clamp<int64_t>(msynth_do_command((uint32_t)s, MSYNTH_CMD_GET_OUTPUTS_NUM, net), 0, 2);
    M()->input_num = inputs;
    M()->output_num = outputs;
    bool buffers_ok = make_buffers(M(), std::max(inputs, outputs), net);

    if (M()->flags & MSYNTH_FLAG_GET_SPEED_CHANGES) {
        // 64-bit: rate x 15360 passes 2^31 from 140 kHz on; a BPM below 1 counts as 1.
        int64_t frames_per_tick = (int64_t)net->sample_rate * 15360 / std::max(bpm, 1) / 24;
        msynth_event evt;
        memset(&evt, 0, sizeof(evt));
        evt.command = MSYNTH_CMD_SPEED_CHANGED;
        evt.i.val = (int32_t)std::min<int64_t>(frames_per_tick, INT32_MAX);
        evt.i.tpl = (uint8_t)tpl;
        M()->handler(s, &evt, net);
    }
    if (!buffers_ok) {
        msynth_remove_module((uint32_t)s, net);
        return -1;
    }
    return s;
}

void msynth_remove_module(uint32_t mod_num, msynth_net* net) {
    if (!msynth_get_module(mod_num, net)) return;
    auto M = [&]() { return &net->mods[mod_num]; };
    msynth_do_command(mod_num, MSYNTH_CMD_CLOSE, net);

    // Private data goes first: every command after CLOSE finds data == NULL.
    kmem_free(M()->events);
    M()->events = nullptr;
    M()->events_num = 0;
    kmem_free(M()->data);
    M()->data = nullptr;
    msynth_free_chunks(M());
    free_buffers(M(), net);

    if (!(net->flags & MSYNTH_NET_NO_MIDI) && M()->midi_out_port >= 0) {
        msynth_midi_out_notes_off(mod_num, ktime_get_ticks(), net);
        kalmir_midi_client_close_port(net->midi_client, M()->midi_out_port);
    }
    M()->midi_out_port = -1;
    kmem_free(M()->midi_out_name);
    M()->midi_out_name = nullptr;

    // No binding may outlive the module: a new one in this slot would inherit it. Records
    // kept beyond a lowered count are unbound too.
    uint32_t ctl_records = (uint32_t)(kmem_get_size(M()->ctls) / sizeof(msynth_ctl));
    for (uint32_t c = 0; c < ctl_records; c++)
        if (M()->ctls[c].midi_binding & 0xFF)
            msynth_set_ctl_midi_in(mod_num, c, 0, MSYNTH_CTL_MIDI_PARS_DEFAULT, net);

    drop_links(mod_num, true, net);
    drop_links(mod_num, false, net);

    kmem_free(M()->ctls);
    M()->ctls = nullptr;
    M()->ctls_num = 0;
    kmem_free(M()->file_ctl_values);
    M()->file_ctl_values = nullptr;
    kmem_free(M()->file_type_name);
    M()->file_type_name = nullptr;
    if (M()->flags & MSYNTH_FLAG_MUTEX) kmutex_destroy(&M()->mutex);
    M()->display_label = nullptr;
    M()->gui_window = nullptr;
    M()->state = 0;
    // Handler and instance stay until the slot is reused: naming counts them.
    M()->flags = 0;
}

void msynth_remove_all_modules(msynth_net* net) {
    if (!net) return;
    for (uint32_t i = 1; i < net->mods_num; i++) msynth_remove_module(i, net);
}

void msynth_rename_module(uint32_t mod_num, const char* name, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (m && name) snprintf(m->name, sizeof(m->name), "%s", name);
}

void msynth_set_flags(uint32_t mod_num, uint32_t set, uint32_t clear, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (m) m->flags = set | (m->flags & ~clear);
}

kmutex* msynth_get_module_mutex(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return nullptr;
    if (!(m->flags & MSYNTH_FLAG_MUTEX)) {
        klog_printf("Module %s has no mutex!\n", m->name);
        return nullptr;
    }
    return &m->mutex;
}

// [SECTION] Links

void msynth_add_link(int input_list, uint32_t mod_num, uint32_t link, int entry, msynth_net* net) {
    bool input = input_list != 0;
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m || !msynth_get_module(link, net)) return;
    if (entry > MAX_LINK_ENTRY) {
        klog_printf("msynth_add_link() error: entry %d\n", entry);
        return;
    }
    link_list l = links_of(m, input);
    if (find_link(l, (int32_t)link) >= 0) return;
    int32_t displaced = -1;
    if (entry >= 0) {
        if (entry >= *l.num && !grow_links(l, *l.num == 0 ? entry + 1 : entry + 2)) return;
        displaced = (*l.links)[entry];
    } else {
        entry = free_link_entry(l);
        if (entry < 0) return;
    }
    (*l.links)[entry] = (int32_t)link;
    links_changed(mod_num, input, net);

    // Both sides stay in step: a module overwritten at that entry no longer names this
    // one, and the linked module names it in its opposite list.
    msynth_module* old = displaced >= 0 ? msynth_get_module((uint32_t)displaced, net) : nullptr;
    if (old && displaced != (int32_t)link && clear_link(links_of(old, !input), (int32_t)mod_num))
        links_changed((uint32_t)displaced, !input, net);
    msynth_module* other = msynth_get_module(link, net);
    if (!other) return;
    link_list back = links_of(other, !input);
    if (find_link(back, (int32_t)mod_num) >= 0) return;
    int i = free_link_entry(back);
    if (i < 0) return;
    (*back.links)[i] = (int32_t)mod_num;
    links_changed(link, !input, net);
}

void msynth_toggle_link(uint32_t dst, uint32_t src, msynth_net* net) {
    msynth_module* d = msynth_get_module(dst, net);
    msynth_module* s = msynth_get_module(src, net);
    if (!d || !s) return;
    link_list s_in = links_of(s, true), s_out = links_of(s, false);
    link_list d_in = links_of(d, true), d_out = links_of(d, false);
    bool linked = find_link(d_in, (int32_t)src) >= 0 || find_link(d_out, (int32_t)src) >= 0 ||
                  find_link(s_in, (int32_t)dst) >= 0 || find_link(s_out, (int32_t)dst) >= 0;
    if (linked) {
        bool s_in_changed = clear_link(s_in, (int32_t)dst);
        bool s_out_changed = clear_link(s_out, (int32_t)dst);
        bool d_in_changed = clear_link(d_in, (int32_t)src);
        bool d_out_changed = clear_link(d_out, (int32_t)src);
        if (s_in_changed) links_changed(src, true, net);
        if (s_out_changed) links_changed(src, false, net);
        if (d_in_changed) links_changed(dst, true, net);
        if (d_out_changed) links_changed(dst, false, net);
        return;
    }
    // Room on both sides first, so a failed allocation leaves no half link.
    int di = free_link_entry(d_in);
    int si = free_link_entry(s_out);
    if (di < 0 || si < 0) return;
    (*d_in.links)[di] = (int32_t)src;
    (*s_out.links)[si] = (int32_t)dst;
    links_changed(dst, true, net);
    links_changed(src, false, net);
}

// [SECTION] Channel counts

int msynth_get_number_of_inputs(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    return m ? m->input_num : 0;
}

int msynth_get_number_of_outputs(uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    return m ? m->output_num : 0;
}

// Channels at or above the new count fall silent; no buffers are made here.
static void set_channel_count(int count, int32_t* field, float** bufs, int32_t* starts, msynth_net* net) {
    count = std::clamp(count, 0, 2);
    if (count == *field) return;
    // A module may change its count while it renders; the views read it meanwhile.
    __atomic_store_n(field, count, __ATOMIC_RELAXED);
    if (net->flags & MSYNTH_NET_NO_MODULE_BUFFERS) return;
    for (int c = count; c < 2; c++)
        if (bufs[c]) msynth_silence_channel(bufs[c], &starts[c], net->max_block_frames);
}

void msynth_set_number_of_inputs(int count, uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (m) set_channel_count(count, &m->input_num, m->inputs, m->in_start, net);
}

void msynth_set_number_of_outputs(int count, uint32_t mod_num, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (m) set_channel_count(count, &m->output_num, m->outputs, m->out_start, net);
}

// [SECTION] MIDI output

int msynth_midi_prog_bytes(uint8_t* out, int channel, int bank, int program) {
    int n = 0;
    uint8_t ch = (uint8_t)(channel & 0x0F);
    if (bank >= 0) {
        // Each data byte keeps 7 bits: a bank of 16384 or more must not make a status byte.
        out[n++] = (uint8_t)(0xB0 | ch);
        out[n++] = 0x00;
        out[n++] = (uint8_t)((bank >> 7) & 0x7F);
        out[n++] = (uint8_t)(0xB0 | ch);
        out[n++] = 0x20;
        out[n++] = (uint8_t)(bank & 0x7F);
    }
    if (program >= 0) {
        out[n++] = (uint8_t)(0xC0 | ch);
        out[n++] = (uint8_t)(program & 0x7F);
    }
    return n;
}

void msynth_set_midi_prog(uint32_t mod_num, int bank, int program, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return;
    m->midi_out_bank = bank;
    m->midi_out_prog = program;
    if ((net->flags & MSYNTH_NET_NO_MIDI) || m->midi_out_port < 0) return;
    uint8_t bytes[8];
    int n = msynth_midi_prog_bytes(bytes, m->midi_out_ch, bank, program);
    msynth_midi_out_send(m, bytes, n, ktime_get_ticks(), net);
}

int msynth_open_midi_out(uint32_t mod_num, const char* device, int channel, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return -1;
    if (net->flags & MSYNTH_NET_NO_MIDI) return 0;
    char port_name[64];
    snprintf(port_name, sizeof(port_name), "%d %s MIDI OUT", (int)mod_num, m->name);
    kmem_free(m->midi_out_name);
    m->midi_out_name = nullptr;
    // Notes sounding on the old port get their note-off before it closes.
    if (m->midi_out_port >= 0) {
        msynth_midi_out_notes_off(mod_num, ktime_get_ticks(), net);
        kalmir_midi_client_close_port(net->midi_client, m->midi_out_port);
        m->midi_out_port = -1;
    }
    m->midi_out_ch = (uint8_t)(channel & 0x0F);
    if (!device) return 0;
    m->midi_out_name = kmem_strdup(device);
    m->midi_out_port = kalmir_midi_client_open_port(net->midi_client, port_name, device,
                                                    KALMIR_MIDI_PORT_WRITE);
    if (m->midi_out_port < 0) m->midi_out_port = -1;
    msynth_set_midi_prog(mod_num, m->midi_out_bank, m->midi_out_prog, net);
    return 0;
}

// [SECTION] Default handler

int64_t msynth_default_handler(int32_t, msynth_event* evt, msynth_net*) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_INPUTS_NUM:  return 2;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    default:                         return 0;
    }
}
