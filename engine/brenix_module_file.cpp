// engine/brenix_module_file.cpp: one module as blocks: the writer (module files and the
// module records of a project), the module file loader, the module record that both
// loaders collect, the type lookup by name and the link positions. Block layer and
// project writer: brenix_proj_file.cpp; project loader: brenix_proj_load.cpp.
//
// Module blocks in the order written: [BSYN, VERS], SFFF, SNAM, [STYP], SFIN, SREL, [SXXX,
// SYYY, SZZZ], SSCL, [SVPR], SCOL, SMII, [SMIN], SMIC, SMIB, SMIP, [SLNK, SLnK, SLNk, SLnk],
// CVAL per controller, [CMID], [CHNK, then CHNM, CHDT, [CHFF], [CHFR] per chunk], [SEND].
#include "engine/brenix_module_file.h"

#include <algorithm>
#include <cstring>

#include "base/kfs_safe.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_proj_file.h"
#include "msynth/msynth_ctl.h"
#include "msynth/msynth_types.h"

constexpr uint32_t MAX_CHUNK_SLOTS = 65536;                     // the net's chunk numbers
constexpr int64_t  MAX_LINK_SLOTS  = BRENIX_FILE_MAX_MODULES + 2;  // a list names each module once

static constexpr uint32_t B(const char (&s)[5]) { return brenix_block_id(s); }

// [SECTION] Type lookup and link positions

msynth_handler brenix_find_module_handler(const char* type_name, brenix_engine*) {
    // No name picks no type: an empty STYP must not turn a module into the first type.
    if (!type_name || !type_name[0]) return msynth_default_handler;
    return msynth_find_module_type(type_name);
}

int32_t* get_links2(msynth_net* net, uint32_t module, const int32_t* links, int32_t count, bool outputs) {
    if (!links || count <= 0) return nullptr;
    int32_t* pos = (int32_t*)kmem_new((uint64_t)count * sizeof(int32_t), "get_links2");
    if (!pos) return nullptr;
    bool found = false;
    for (int32_t j = 0; j < count; j++) {
        pos[j] = -1;
        msynth_module* other = links[j] >= 0 ? msynth_get_module((uint32_t)links[j], net) : nullptr;
        if (!other) continue;
        const int32_t* list = outputs ? other->output_links : other->input_links;
        int32_t n = outputs ? other->output_links_num : other->input_links_num;
        for (int32_t k = 0; k < n; k++) {
            if (list[k] == (int32_t)module) {
                pos[j] = k;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        kmem_free(pos);
        return nullptr;
    }
    return pos;
}

// [SECTION] Writer

// SLNK/SLNk and their position blocks. With only_selected, entries naming a module that
// is not selected become -1 in the copy written.
static void write_links(brenix_block_writer* w, uint32_t id, uint32_t pos_id, uint32_t mod_num,
                        bool input, bool only_selected, msynth_net* net) {
    msynth_module* m = &net->mods[mod_num];
    const int32_t* list = input ? m->input_links : m->output_links;
    int32_t count = std::max(input ? m->input_links_num : m->output_links_num, 0);
    if (count == 0 || !list) {
        brenix_write_block(w, id, 0, nullptr);
        return;
    }
    int32_t* copy = nullptr;
    if (only_selected) {
        copy = (int32_t*)kmem_clone(list);
        if (!copy) {
            w->failed = 1;
            return;
        }
        for (int32_t j = 0; j < count; j++) {
            msynth_module* other = copy[j] >= 0 ? msynth_get_module((uint32_t)copy[j], net) : nullptr;
            if (!other || !(other->flags & MSYNTH_FLAG_SELECTED)) copy[j] = -1;
        }
    }
    brenix_write_block(w, id, (uint32_t)count * 4, copy ? copy : list);
    kmem_free(copy);
    // Positions in the partners' opposite lists: an input's partner lists us as an output.
    int32_t* pos = get_links2(net, mod_num, list, count, input);
    if (pos) brenix_write_block(w, pos_id, (uint32_t)count * 4, pos);
    kmem_free(pos);
}

static void write_controllers(brenix_block_writer* w, uint32_t mod_num, msynth_net* net) {
    msynth_module* m = &net->mods[mod_num];
    uint32_t n = m->ctls ? m->ctls_num : 0;
    for (uint32_t i = 0; i < n; i++) {
        if (!m->ctls[i].val) {
            klog_printf("NULL ctl %d detected in module %d: %s\n", (int)i, (int)mod_num, m->name);
            break;
        }
        brenix_write_u32(w, B("CVAL"), (uint32_t)*m->ctls[i].val);
    }
    if (n == 0) return;
    uint32_t* words = (uint32_t*)kmem_new((uint64_t)n * 8, "brenix_save_module_to_fd");
    if (!words) {
        w->failed = 1;
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        words[i * 2] = m->ctls[i].midi_binding;
        words[i * 2 + 1] = m->ctls[i].midi_pars;
    }
    brenix_write_block(w, B("CMID"), n * 8, words);
    kmem_free(words);
}

static void write_chunks(brenix_block_writer* w, const msynth_module* m) {
    if (!m->chunks) return;
    uint32_t slots = (uint32_t)(kmem_get_size(m->chunks) / sizeof(msynth_chunk*));
    brenix_write_u32(w, B("CHNK"), slots);
    for (uint32_t i = 0; i < slots; i++) {
        const msynth_chunk* c = m->chunks[i];
        if (!c || !c->data) continue;
        uint64_t size = kmem_get_size(c->data);
        if (size > UINT32_MAX) {
            w->failed = 1;
            return;
        }
        brenix_write_u32(w, B("CHNM"), i);
        brenix_write_block(w, B("CHDT"), (uint32_t)size, c->data);
        if (c->flags) brenix_write_u32(w, B("CHFF"), c->flags);
        if (c->freq) brenix_write_u32(w, B("CHFR"), (uint32_t)c->freq);
    }
}

static void write_module(brenix_block_writer* w, uint32_t mod_num, uint32_t flags, msynth_net* net) {
    if (!(flags & BRENIX_MODULE_SAVE_IN_PROJECT)) {
        brenix_write_block(w, B("BSYN"), 0, nullptr);
        brenix_write_u32(w, B("VERS"), BRENIX_FILE_VERSION);
    }
    const char* type = (const char*)msynth_do_command(mod_num, MSYNTH_CMD_GET_NAME, net);
    msynth_module* m = &net->mods[mod_num];
    if (!type) type = m->file_type_name;  // a type this program lacks keeps its name
    char name[MSYNTH_NAME_LEN] = {};
    memcpy(name, m->name, strnlen(m->name, MSYNTH_NAME_LEN));

    brenix_write_u32(w, B("SFFF"), m->flags & BRENIX_MODULE_FILE_FLAGS);
    brenix_write_block(w, B("SNAM"), MSYNTH_NAME_LEN, name);
    if (type) brenix_write_block(w, B("STYP"), (uint32_t)strlen(type) + 1, type);
    brenix_write_u32(w, B("SFIN"), (uint32_t)m->finetune);
    brenix_write_u32(w, B("SREL"), (uint32_t)m->relnote);
    if (flags & BRENIX_MODULE_SAVE_POSITION) {
        brenix_write_u32(w, B("SXXX"), (uint32_t)m->x);
        brenix_write_u32(w, B("SYYY"), (uint32_t)m->y);
        brenix_write_u32(w, B("SZZZ"), m->z);
    }
    brenix_write_u32(w, B("SSCL"), m->scale);
    if (!(flags & BRENIX_MODULE_SAVE_NO_VISUALISER)) brenix_write_u32(w, B("SVPR"), (uint32_t)m->visualizer_pars);
    brenix_write_block(w, B("SCOL"), 3, m->color);
    brenix_write_u32(w, B("SMII"), m->midi_in_flags);
    if (m->midi_out_name)
        brenix_write_block(w, B("SMIN"), (uint32_t)strlen(m->midi_out_name) + 1, m->midi_out_name);
    brenix_write_u32(w, B("SMIC"), m->midi_out_ch);
    brenix_write_u32(w, B("SMIB"), (uint32_t)m->midi_out_bank);
    brenix_write_u32(w, B("SMIP"), (uint32_t)m->midi_out_prog);
    if (flags & BRENIX_MODULE_SAVE_POSITION) {
        bool sel = flags & BRENIX_MODULE_SAVE_SELECTED_LINKS;
        write_links(w, B("SLNK"), B("SLnK"), mod_num, true, sel, net);
        if (!(flags & BRENIX_MODULE_SAVE_NO_OUTPUT_LINKS))
            write_links(w, B("SLNk"), B("SLnk"), mod_num, false, sel, net);
    }
    write_controllers(w, mod_num, net);
    write_chunks(w, &net->mods[mod_num]);
    if (!(flags & BRENIX_MODULE_SAVE_IN_PROJECT)) brenix_write_block(w, B("SEND"), 0, nullptr);
}

int brenix_save_module_to_fd(uint32_t mod_num, kfs_fd f, uint32_t flags, brenix_engine* e) {
    msynth_net* net = e ? e->net : nullptr;
    if (!f || !msynth_get_module(mod_num, net)) return 1;
    // A negative answer: the module could not prepare what it saves (a nested project).
    bool prepared = msynth_do_command(mod_num, MSYNTH_CMD_BEFORE_SAVE, net) >= 0;
    brenix_block_writer w = {f, prepared ? 0 : 1};
    if (prepared && msynth_get_module(mod_num, net)) write_module(&w, mod_num, flags, net);
    // Sent after a failed write as well: the module drops the chunks it made for the save.
    msynth_do_command(mod_num, MSYNTH_CMD_AFTER_SAVE, net);
    return w.failed ? 1 : 0;
}

int brenix_save_module(uint32_t mod_num, const char* path, uint32_t flags, brenix_engine* e, kfs_safe_link link) {
    if (!e || !msynth_get_module(mod_num, e->net)) return 1;
    kfs_safe_file sf;
    kfs_fd f = kfs_safe_open(path, &sf, link);
    if (!f) {
        klog_printf("Can't open file %s for writing\n", path ? path : "");
        return 1;
    }
    int r = brenix_save_module_to_fd(mod_num, f, flags, e);
    if (kfs_safe_close(&sf, r == 0) != 0) r = 1;
    return r;
}

// [SECTION] The module record

void brenix_mod_rec_init(brenix_mod_rec* r, int x, int y, int layer) {
    memset(r, 0, sizeof(*r));
    r->x = x;
    r->y = y;
    r->layer = (uint8_t)layer;
    r->scale = 256;
    r->color[0] = 255;
    r->midi_bank = -1;
    r->midi_prog = -1;
    r->cur_chunk = -1;
}

void brenix_mod_rec_free(brenix_mod_rec* r, int x, int y, int layer) {
    kmem_free(r->type_name);
    kmem_free(r->midi_out);
    kmem_free(r->in_links);
    kmem_free(r->in_pos);
    kmem_free(r->out_links);
    kmem_free(r->out_pos);
    kmem_free(r->bindings);
    for (uint32_t i = 0; i < r->chunks_num; i++) kmem_free(r->chunks[i].data);
    kmem_free(r->chunks);
    brenix_mod_rec_init(r, x, y, layer);
}

static int bad(brenix_engine* e, const char* why) {
    brenix_log_bad_block("brenix_mod_rec_take", e, why);
    return BRENIX_MOD_REC_MALFORMED;
}

// The block's data as a zero-terminated text (a copy; the block need not end in a zero),
// NULL for an empty block or when memory runs out.
static char* block_text(brenix_engine* e) {
    if (e->block_size == 0 || !e->block_data) return nullptr;
    char* t = (char*)kmem_new((uint64_t)e->block_size + 1, "brenix_mod_rec_take");
    if (!t) return nullptr;
    memcpy(t, e->block_data, e->block_size);
    t[e->block_size] = 0;
    return t;
}

// A link list or position list: the block itself, taken over.
static int take_list(int32_t** list, brenix_engine* e) {
    if (e->block_size / 4 > MAX_LINK_SLOTS) return bad(e, "link list longer than any net's");
    kmem_free(*list);
    *list = (int32_t*)e->block_data;
    e->block_data = nullptr;
    return BRENIX_MOD_REC_TAKEN;
}

// CHNM: selects the record of chunk num, adding it when new.
static int select_chunk(brenix_mod_rec* r, brenix_engine* e) {
    if (!r->has_chunk_table) return bad(e, "chunk before CHNK");
    uint32_t num = (uint32_t)e->block_first_word;
    if (num >= r->chunk_slots) return bad(e, "chunk number not below CHNK");
    for (uint32_t i = 0; i < r->chunks_num; i++) {
        if (r->chunks[i].num == num) {
            r->cur_chunk = (int32_t)i;
            return BRENIX_MOD_REC_TAKEN;
        }
    }
    void* grown = kmem_resize(r->chunks, (uint64_t)(r->chunks_num + 1) * sizeof(brenix_chunk_rec));
    if (!grown) return BRENIX_MOD_REC_NO_MEMORY;
    r->chunks = (brenix_chunk_rec*)grown;
    r->chunks[r->chunks_num] = {num, nullptr, 0, 0};
    r->cur_chunk = (int32_t)r->chunks_num++;
    return BRENIX_MOD_REC_TAKEN;
}

static int take_type(brenix_mod_rec* r, uint32_t reader_flags, brenix_engine* e) {
    if ((reader_flags & BRENIX_MOD_REC_TYPE_IF_EXISTS) && !(r->flags & MSYNTH_FLAG_EXISTS))
        return BRENIX_MOD_REC_TAKEN;
    char* name = block_text(e);
    if (e->block_size && !name) return BRENIX_MOD_REC_NO_MEMORY;
    r->handler = brenix_find_module_handler(name, e);
    kmem_free(r->type_name);
    r->type_name = nullptr;
    if (r->handler == msynth_default_handler && name && name[0]) r->type_name = name;
    else kmem_free(name);
    return BRENIX_MOD_REC_TAKEN;
}

static int clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

int brenix_mod_rec_take(brenix_mod_rec* r, uint32_t reader_flags, brenix_engine* e) {
    uint32_t id = e->block_id;
    int32_t w = e->block_first_word;
    const uint8_t* d = (const uint8_t*)e->block_data;
    // Blocks of one number need its 4 bytes: a shorter one would leave an earlier value.
    switch (id) {
    case B("SFFF"): case B("SFIN"): case B("SREL"): case B("SXXX"): case B("SYYY"): case B("SZZZ"):
    case B("SSCL"): case B("SVPR"): case B("SMII"): case B("SMIC"): case B("SMIB"): case B("SMIP"):
    case B("CVAL"): case B("CHNK"): case B("CHNM"): case B("CHFF"): case B("CHFR"):
        if (e->block_size < 4) return bad(e, "shorter than its number");
        break;
    default:
        break;
    }
    bool position = reader_flags & BRENIX_MOD_REC_POSITION;
    switch (id) {
    case B("SFFF"): r->flags = (uint32_t)w & BRENIX_MODULE_FILE_FLAGS; break;
    case B("SNAM"): {
        uint32_t n = std::min<uint32_t>(e->block_size, MSYNTH_NAME_LEN);
        if (n) memcpy(r->name, d, n);
        r->name[n] = 0;
        break;
    }
    case B("STYP"): return take_type(r, reader_flags, e);
    case B("SFIN"): r->finetune = clamp16(w); break;  // pitch sums stay far from overflow
    case B("SREL"): r->relnote = clamp16(w); break;
    case B("SXXX"): if (position) r->x = w; break;
    case B("SYYY"): if (position) r->y = w; break;
    case B("SZZZ"): if (position) r->layer = (uint8_t)w; break;
    case B("SSCL"): r->scale = (uint16_t)w; break;
    case B("SVPR"):
        if (!(reader_flags & BRENIX_MOD_REC_NO_VISUALISER)) {
            r->visualizer = w;
            r->has_visualizer = 1;
        }
        break;
    case B("SCOL"):
        if (e->block_size == 0) break;  // a block without data changes nothing
        if (e->block_size < 3) return bad(e, "colour under 3 bytes");
        memcpy(r->color, d, 3);
        break;
    case B("SMII"): r->midi_in_flags = (uint32_t)w; break;
    case B("SMIN"):
        kmem_free(r->midi_out);
        r->midi_out = block_text(e);
        if (e->block_size && !r->midi_out) return BRENIX_MOD_REC_NO_MEMORY;
        break;
    case B("SMIC"): r->midi_ch = w; break;
    case B("SMIB"): r->midi_bank = w; break;
    case B("SMIP"): r->midi_prog = w; break;
    case B("SLNK"): return (reader_flags & BRENIX_MOD_REC_INPUT_LINKS) ? take_list(&r->in_links, e) : 0;
    case B("SLnK"): return (reader_flags & BRENIX_MOD_REC_INPUT_LINKS) ? take_list(&r->in_pos, e) : 0;
    case B("SLNk"): return (reader_flags & BRENIX_MOD_REC_OUTPUT_LINKS) ? take_list(&r->out_links, e) : 0;
    case B("SLnk"): return (reader_flags & BRENIX_MOD_REC_OUTPUT_LINKS) ? take_list(&r->out_pos, e) : 0;
    case B("CVAL"):
        // The net holds at most MSYNTH_MAX_CTLS controllers; values beyond have no place.
        if (r->values_num < MSYNTH_MAX_CTLS) r->values[r->values_num++] = w;
        break;
    case B("CMID"):
        kmem_free(r->bindings);
        r->bindings = (uint32_t*)e->block_data;
        e->block_data = nullptr;
        break;
    case B("CHNK"):
        if ((uint32_t)w > MAX_CHUNK_SLOTS) return bad(e, "more chunk slots than a module has");
        r->chunk_slots = (uint32_t)w;
        r->has_chunk_table = 1;
        break;
    case B("CHNM"): return select_chunk(r, e);
    case B("CHDT"): case B("CHFF"): case B("CHFR"): {
        if (r->cur_chunk < 0) return bad(e, "chunk data before CHNM");
        brenix_chunk_rec* c = &r->chunks[r->cur_chunk];
        if (id == B("CHFF")) c->flags = (uint32_t)w;
        else if (id == B("CHFR")) c->freq = w;
        else {
            // A chunk of 0 bytes is a chunk all the same: an empty block keeps its flags and rate.
            void* data = e->block_data ? e->block_data : kmem_new(0, "brenix_mod_rec_take");
            if (!data) return BRENIX_MOD_REC_NO_MEMORY;
            kmem_free(c->data);
            c->data = data;
            e->block_data = nullptr;
        }
        break;
    }
    default:
        return BRENIX_MOD_REC_OTHER;
    }
    return BRENIX_MOD_REC_TAKEN;
}

// [SECTION] Applying a record to an added module

// Max wins when the limits cross.
static int32_t clamp_to(const msynth_ctl* c, int32_t v) {
    if (v < c->min) v = c->min;
    if (v > c->max) v = c->max;
    return v;
}

// Values go straight into the controllers' variables, clamped to each controller's range;
// *cut gets a bit per value the clamp changed. Controllers the file adds beyond the type's
// own get variables of the module's own, so their values survive until the next save. False
// when memory for them ran out.
static bool apply_values(brenix_mod_rec* r, uint32_t mod_num, msynth_net* net, uint32_t* cut) {
    bool ok = true;
    msynth_module* m = msynth_get_module(mod_num, net);
    uint32_t own = m->ctls ? m->ctls_num : 0;
    if (r->values_num > own) {
        msynth_set_ctls_count(mod_num, (int)r->values_num, net);
        m = msynth_get_module(mod_num, net);
        uint32_t added = m->ctls_num > own ? m->ctls_num - own : 0;
        int32_t* vars = added ? (int32_t*)kmem_new(added * sizeof(int32_t), "brenix_mod_rec_apply") : nullptr;
        if (m->ctls_num < r->values_num || (added && !vars)) ok = false;
        if (vars) {
            kmem_zero(vars);
            kmem_free(m->file_ctl_values);
            m->file_ctl_values = vars;
            for (uint32_t i = own; i < m->ctls_num; i++)
                if (!m->ctls[i].val) m->ctls[i].val = &vars[i - own];
        }
    }
    uint32_t n = std::min<uint32_t>(r->values_num, m->ctls ? m->ctls_num : 0);
    for (uint32_t i = 0; i < n; i++) {
        msynth_ctl* c = &m->ctls[i];
        if (!c->val) continue;
        int32_t v = r->values[i];
        if (i < own) v = clamp_to(c, v);
        if (v != r->values[i]) *cut |= 1u << i;
        *c->val = v;
    }
    uint32_t pairs = std::min((uint32_t)(kmem_get_size(r->bindings) / 8), r->values_num);
    // A net without MIDI (a nested project) binds nothing, but keeps the words for the next save.
    bool no_midi = (net->flags & MSYNTH_NET_NO_MIDI) || !net->midi_bindings;
    for (uint32_t i = 0; i < pairs; i++) {
        // The file's own controllers keep their words even where the net takes no MIDI.
        if ((i >= own || no_midi) && i < m->ctls_num) {
            m->ctls[i].midi_binding = r->bindings[i * 2];
            m->ctls[i].midi_pars = r->bindings[i * 2 + 1];
        }
        if (msynth_set_ctl_midi_in(mod_num, i, r->bindings[i * 2], r->bindings[i * 2 + 1], net) != 0) ok = false;
    }
    return ok;
}

// A range may depend on another controller (a delay in ms reaches 4000, in lines 256): the
// module sets it once its values are in. Values cut before get another clamp into the range
// as it stands now; true when one came closer to the file's, so the module takes it too.
static bool recut_values(const brenix_mod_rec* r, uint32_t mod_num, uint32_t cut, msynth_net* net) {
    msynth_module* m = msynth_get_module(mod_num, net);
    bool changed = false;
    for (uint32_t i = 0; m && cut && i < m->ctls_num; i++) {
        msynth_ctl* c = &m->ctls[i];
        if (!(cut & (1u << i)) || !c->val) continue;
        int32_t v = clamp_to(c, r->values[i]);
        if (v != *c->val) {
            *c->val = v;
            changed = true;
        }
    }
    return changed;
}

bool brenix_mod_rec_apply(brenix_mod_rec* r, uint32_t mod_num, brenix_engine* e) {
    msynth_net* net = e->net;
    msynth_module* m = msynth_get_module(mod_num, net);
    if (!m) return false;
    m->finetune = r->finetune;
    m->relnote = r->relnote;
    m->x = r->x;
    m->y = r->y;
    m->z = r->layer;
    m->scale = r->scale;
    if (r->has_visualizer) m->visualizer_pars = r->visualizer;
    memcpy(m->color, r->color, 3);
    if (r->type_name && m->handler == msynth_default_handler) {
        kmem_free(m->file_type_name);
        m->file_type_name = r->type_name;
        r->type_name = nullptr;
    }
    uint32_t cut = 0;
    static_assert(MSYNTH_MAX_CTLS <= 32, "a bit per controller");
    bool ok = apply_values(r, mod_num, net, &cut);
    for (uint32_t i = 0; i < r->chunks_num; i++) {
        brenix_chunk_rec* c = &r->chunks[i];
        if (!c->data) continue;
        msynth_chunk chunk = {c->data, c->flags, c->freq};
        c->data = nullptr;  // the net's from here on
        msynth_new_chunk(mod_num, c->num, &chunk, net);
        if (msynth_get_chunk(mod_num, c->num, net) != chunk.data) ok = false;  // no room: freed
    }
    m = msynth_get_module(mod_num, net);
    m->midi_in_flags = r->midi_in_flags;
    msynth_handle_midi_in_flags(mod_num, net);
    msynth_set_midi_prog(mod_num, r->midi_bank, r->midi_prog, net);
    msynth_open_midi_out(mod_num, r->midi_out, r->midi_ch, net);
    m = msynth_get_module(mod_num, net);
    if (net->flags & MSYNTH_NET_NO_MIDI) {
        // Nothing is opened here, but the settings stay for the next save.
        m->midi_out_ch = (uint8_t)(r->midi_ch & 0x0F);
        kmem_free(m->midi_out_name);
        m->midi_out_name = r->midi_out;
        r->midi_out = nullptr;
    }
    if (r->midi_out && !(net->flags & MSYNTH_NET_NO_MIDI) && m->midi_out_port < 0)
        klog_printf("MIDI output device %s of module %d (%s) is not available\n", r->midi_out, (int)mod_num, m->name);
    msynth_do_command(mod_num, MSYNTH_CMD_SETUP_FINISHED, net);
    if (recut_values(r, mod_num, cut, net)) msynth_do_command(mod_num, MSYNTH_CMD_SETUP_FINISHED, net);
    return ok;
}

// [SECTION] Module file loader

static uint32_t list_count(const int32_t* list) { return (uint32_t)(kmem_get_size(list) / 4); }

int32_t brenix_mod_rec_link_pos(const int32_t* positions, uint32_t j, msynth_net* net) {
    if (!positions || j >= list_count(positions)) return -1;
    int32_t p = positions[j];
    return (p >= 0 && (int64_t)p < (int64_t)net->mods_num + 2) ? p : -1;
}

// Entries that name no module of the net (or a module twice) become -1.
static void drop_bad_links(int32_t* list, uint32_t count, uint32_t mod_num, bool input, msynth_net* net) {
    for (uint32_t j = 0; j < count; j++) {
        if (list[j] < 0) {
            list[j] = -1;
            continue;
        }
        bool twice = false;
        for (uint32_t k = 0; k < j && !twice; k++) twice = list[k] == list[j];
        if (twice || !msynth_get_module((uint32_t)list[j], net)) {
            if (!twice)
                klog_printf("%d: %s: missing %s module %d\n", (int)mod_num, net->mods[mod_num].name,
                            input ? "input" : "output", list[j]);
            list[j] = -1;
        }
    }
}

// Whether module a names b in its output list (outputs) or its input list.
static bool names(uint32_t a, uint32_t b, bool outputs, msynth_net* net) {
    msynth_module* m = msynth_get_module(a, net);
    const int32_t* list = m ? (outputs ? m->output_links : m->input_links) : nullptr;
    int32_t count = m ? (outputs ? m->output_links_num : m->input_links_num) : 0;
    for (int32_t i = 0; list && i < count; i++)
        if (list[i] == (int32_t)b) return true;
    return false;
}

// The stored entry of a partner's list while it is free, else -1 (the first free one): a
// module put back into its old place must not push out a link made there since.
static int32_t free_stored_entry(uint32_t partner, bool outputs, int32_t entry, uint32_t n, msynth_net* net) {
    msynth_module* m = msynth_get_module(partner, net);
    if (!m || entry < 0) return -1;
    const int32_t* list = outputs ? m->output_links : m->input_links;
    int32_t count = outputs ? m->output_links_num : m->input_links_num;
    bool taken = list && entry < count && list[entry] >= 0 && list[entry] != (int32_t)n;
    return taken ? -1 : entry;
}

// Makes the module's links from the record: its own lists are the file's, and each named
// partner gets this module at its stored place when that is free. False when a partner's
// list could not grow.
static bool make_file_links(brenix_mod_rec* r, uint32_t n, msynth_net* net) {
    bool ok = true;
    msynth_module* m = &net->mods[n];
    for (int input = 1; input >= 0; input--) {
        int32_t** list = input ? &r->in_links : &r->out_links;
        uint32_t count = list_count(*list);
        if (!*list || count == 0) continue;
        drop_bad_links(*list, count, n, input, net);
        int32_t* old = input ? m->input_links : m->output_links;
        kmem_free(old);
        if (input) {
            m->input_links = *list;
            m->input_links_num = (int32_t)count;
        } else {
            m->output_links = *list;
            m->output_links_num = (int32_t)count;
        }
        *list = nullptr;
        const int32_t* links = input ? m->input_links : m->output_links;
        const int32_t* pos = input ? r->in_pos : r->out_pos;
        for (uint32_t j = 0; j < count; j++) {
            if (links[j] < 0) continue;
            // An input's partner lists this module among its outputs, and the other way.
            int32_t at = free_stored_entry((uint32_t)links[j], input, brenix_mod_rec_link_pos(pos, j, net), n, net);
            msynth_add_link(input ? 0 : 1, (uint32_t)links[j], n, at, net);
            if (!names((uint32_t)links[j], n, input, net)) ok = false;
            m = &net->mods[n];
            links = input ? m->input_links : m->output_links;
        }
    }
    return ok;
}

static int add_file_module(brenix_mod_rec* r, int slot, brenix_engine* e) {
    brenix_engine_lock(e);
    int n = msynth_add_module(slot, r->handler, r->name, r->flags, r->x, r->y, r->layer, e->bpm, e->tpl, e->net);
    if (n >= 0) {
        if (r->handler == msynth_default_handler && r->type_name)
            klog_printf("Module %s: type %s is not available; it keeps its data but makes no sound\n",
                        r->name, r->type_name);
        bool linked = make_file_links(r, (uint32_t)n, e->net);
        // A module that came in without all of its links, values or chunks is not loaded:
        // the caller would take the loss for success.
        if (!brenix_mod_rec_apply(r, (uint32_t)n, e) || !linked) {
            klog_printf("brenix_load_module_from_fd(): memory ran out while setting up module %s\n", r->name);
            msynth_remove_module((uint32_t)n, e->net);
            n = -1;
        }
    }
    brenix_engine_unlock(e);
    return n;
}

int brenix_load_module_from_fd(int slot, int x, int y, int layer, kfs_fd f, uint32_t flags, brenix_engine* e) {
    uint8_t magic[8];
    if (!e || !e->net || kfs_read(magic, 1, 8, f) != 8 || memcmp(magic, "BSYN", 4) != 0 ||
        (magic[4] | magic[5] | magic[6] | magic[7]) != 0) {
        klog_printf("brenix_load_module_from_fd(): not a module file\n");
        return -1;
    }
    bool position = flags & BRENIX_MODULE_LOAD_POSITION;
    uint32_t reader = position ? BRENIX_MOD_REC_POSITION | BRENIX_MOD_REC_INPUT_LINKS | BRENIX_MOD_REC_OUTPUT_LINKS : 0;
    brenix_mod_rec r;
    brenix_mod_rec_init(&r, position ? 0 : x, position ? 0 : y, layer);
    int result = -1;
    for (;;) {
        e->block_data = nullptr;
        if (load_block(f, e) != 0) break;
        if (e->block_id == 0) {
            klog_printf("brenix_load_module_from_fd(): the file ends before SEND\n");
            break;
        }
        if (e->block_id == B("SEND")) {
            result = add_file_module(&r, slot, e);
            break;
        }
        int taken = brenix_mod_rec_take(&r, reader, e);
        kmem_free(e->block_data);
        e->block_data = nullptr;
        if (taken < 0) break;
    }
    kmem_free(e->block_data);
    e->block_data = nullptr;
    brenix_mod_rec_free(&r, 0, 0, 0);
    if (result < 0) klog_printf("brenix_load_module_from_fd() error %d\n", result);
    return result;
}

int brenix_load_module(int slot, int x, int y, int layer, const char* path, uint32_t flags, brenix_engine* e) {
    kfs_fd f = path ? kfs_open(path, "rb") : 0;
    if (!f) {
        klog_printf("Can't open file %s\n", path ? path : "");
        return -1;
    }
    int r = brenix_load_module_from_fd(slot, x, y, layer, f, flags, e);
    kfs_close(f);
    return r;
}
