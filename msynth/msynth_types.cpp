// msynth/msynth_types.cpp: the module type table, the type answers of its 36 types and the
// lookups by slot and name. Each module's own file (modules/) holds its handler and answers
// its type queries through msynth_type_answer.
#include "msynth/msynth_types.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

// Bit n set for every command n listed.
static constexpr uint64_t cmds(std::initializer_list<int> list) {
    // Each listed number must be below 64, since shifting 1ull by 64 or more is undefined and
    // fails the constant evaluation of the table. Example: cmds({14, 16}) sets bits 14 and 16,
    // giving 0x14000.
    uint64_t bits = 0;
    for (int c : list) bits |= 1ull << c;
    return bits;
}

// Short aliases used only by the rows of type_info below; being const at namespace scope, they are
// private to this file.
constexpr uint32_t GEN  = MSYNTH_FLAG_GENERATOR;
constexpr uint32_t EFF  = MSYNTH_FLAG_EFFECT;
constexpr uint32_t SPD  = MSYNTH_FLAG_GET_SPEED_CHANGES;
constexpr uint32_t MTX  = MSYNTH_FLAG_MUTEX;
constexpr uint32_t FWD  = MSYNTH_FLAG_EVENT_FORWARDER;
constexpr uint32_t NSC  = MSYNTH_FLAG_NO_SCOPE;
constexpr uint32_t NIM  = MSYNTH_FLAG_NO_INPUT_MIXING;
constexpr uint32_t CTLO = MSYNTH_FLAG_CTL_OUTPUTS;

// Indexed by slot; an entry without a name opens a group.
static constexpr msynth_type_info type_info[MSYNTH_MODULE_TYPES_NUM] = {
    {nullptr, nullptr, 0, 0, 0, 0},  // "Synths:"
    {"Analog generator", "#AEFF00", 0, 2, GEN, cmds({11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 36, 37})},
    {"DrumSynth", "#00CBFF", 0, 2, GEN, cmds({14, 16, 17, 19, 24})},
    {"FM", "#00E3FF", 0, 2, GEN, cmds({14, 16, 17, 18, 19, 22, 23, 24, 25})},
    {"Generator", "#05FF00", 1, 2, GEN | EFF, cmds({11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 36, 37})},
    {"Input", "#009BFF", 0, 2, GEN, cmds({14, 16})},
    {"Kicker", "#009BFF", 0, 2, GEN, cmds({14, 16, 17, 18, 19, 22, 23, 24})},
    {"Vorbis player", "#0082FF", 0, 2, GEN | MTX, cmds({11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 25})},
    {"Sampler", "#FF9000", 2, 2, GEN | EFF | SPD | MTX,
     cmds({11, 12, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 30, 31, 32})},
    {"SpectraVoice", "#FF00E8", 0, 2, GEN, cmds({11, 14, 16, 17, 18, 19, 22, 23, 24, 25})},
    {nullptr, nullptr, 0, 0, 0, 0},  // "Effects:"
    {"Amplifier", "#E47FFF", 2, 2, EFF, cmds({14, 16})},
    {"Compressor", "#FF3000", 2, 2, EFF | NIM, cmds({14, 16, 24, 25})},
    {"DC Blocker", "#FFC77F", 2, 2, EFF, cmds({14, 16})},
    {"Delay", "#7FFFDB", 2, 2, EFF | SPD, cmds({11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30})},
    {"Distortion", "#7FFF88", 2, 2, EFF, cmds({14, 16})},
    {"Echo", "#FFA37F", 2, 2, EFF | SPD, cmds({11, 14, 16, 24, 25, 30})},
    {"EQ", "#7FFDFF", 2, 2, EFF, cmds({14, 16})},
    {"Filter", "#7FD9FF", 2, 2, EFF | SPD, cmds({11, 14, 16, 17, 24, 25, 26, 30})},
    {"Filter Pro", "#7FB5FF", 2, 2, EFF | SPD, cmds({11, 14, 16, 17, 24, 25, 26, 30})},
    {"Flanger", "#9C7FFF", 2, 2, EFF | SPD, cmds({11, 14, 16, 17, 24, 25, 26, 30})},
    {"LFO", "#E47FFF", 2, 2, EFF | SPD, cmds({11, 14, 16, 17, 24, 25, 30})},
    {"Loop", "#FF7FC5", 2, 2, EFF | SPD, cmds({14, 16, 17, 24, 25, 30})},
    {"Modulator", "#FF7FD1", 2, 2, EFF | NIM, cmds({14, 16})},
    {"Pitch shifter", "#FFD800", 2, 2, EFF, cmds({14, 16})},
    {"Reverb", "#FFD37F", 2, 2, EFF, cmds({11, 14, 16, 24, 25})},
    {"Vocal filter", "#FFC2BB", 2, 2, EFF, cmds({14, 16})},
    {"Vibrato", "#7FFFC4", 2, 2, EFF | SPD, cmds({11, 14, 16, 17, 24, 25, 30})},
    {"WaveShaper", "#006BFF", 2, 2, EFF, cmds({11, 14, 16, 36, 37})},
    {nullptr, nullptr, 0, 0, 0, 0},  // "Misc:"
    {"Feedback", "#FF0000", 2, 2, EFF | MSYNTH_FLAG_GET_BEFORE_RENDER | MSYNTH_FLAG_FEEDBACK,
     cmds({14, 15, 16})},
    {"Glide", "#4EFF00", 0, 1, GEN | FWD | NSC, cmds({11, 14, 16, 17, 18, 19, 22, 23, 24, 25})},
    {"GPIO", "#847FFF", 1, 1, EFF, cmds({14, 16})},
    {"MetaModule", "#FF7800", 2, 2, EFF | MTX,
     cmds({11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})},
    {"MultiCtl", "#DEFF00", 0, 1, EFF | NSC | CTLO, cmds({11, 14, 16, 24, 25, 34, 36, 37})},
    {"MultiSynth", "#DEFF00", 0, 0, GEN | FWD | NSC, cmds({11, 14, 17, 18, 19, 20, 21, 22, 23, 36, 37})},
    {"Pitch2Ctl", "#FFC2BB", 0, 0, GEN | NSC, cmds({14, 17, 18, 22, 23})},
    {"Sound2Ctl", "#FFFFFF", 2, 1, EFF | NSC | CTLO, cmds({11, 14, 16})},
    {"Velocity2Ctl", "#FF977F", 0, 0, GEN | NSC, cmds({14, 17, 19, 22, 23})},
};

// The order is the order of the module menus and of the slot numbers that actions store.
const msynth_handler msynth_module_types[MSYNTH_MODULE_TYPES_NUM + 1] = {
    nullptr,  // "Synths:"
    msynth_analog_generator, msynth_drumsynth, msynth_fm, msynth_generator, msynth_input,
    msynth_kicker, msynth_vorbis_player, msynth_sampler, msynth_spectravoice,
    nullptr,  // "Effects:"
    msynth_amplifier, msynth_compressor, msynth_dc_blocker, msynth_delay, msynth_distortion,
    msynth_echo, msynth_eq, msynth_filter, msynth_filter_pro, msynth_flanger, msynth_lfo,
    msynth_loop, msynth_modulator, msynth_pitch_shifter, msynth_reverb, msynth_vocal_filter,
    msynth_vibrato, msynth_waveshaper,
    nullptr,  // "Misc:"
    msynth_feedback, msynth_glide, msynth_gpio, msynth_metamodule, msynth_multictl,
    msynth_multisynth, msynth_pitch2ctl, msynth_sound2ctl, msynth_velocity2ctl,
    nullptr,  // end of the table
};

// Indexed by group number; msynth_get_type_list_line reaches it through msynth_get_type_group for
// the empty entries.
static const char* const group_headings[] = {"Synths:", "Effects:", "Misc:"};
// Adding a group without a heading here, or a heading without raising MSYNTH_TYPE_GROUPS, stops
// the build instead of indexing past the array.
static_assert(std::size(group_headings) == MSYNTH_TYPE_GROUPS);

// The slots that open the three groups.
static constexpr uint32_t group_start[MSYNTH_TYPE_GROUPS] = {0, 10, 29};

// The pointer is into the static table and stays valid for the whole run. The name check turns the
// three group-opening entries into NULL, so a caller never gets a row without a name.
const msynth_type_info* msynth_get_type_info(uint32_t slot) {
    if (slot >= MSYNTH_MODULE_TYPES_NUM || !type_info[slot].name) return nullptr;
    return &type_info[slot];
}

msynth_handler msynth_get_module_type(uint32_t slot) {
    // The bound excludes slot 39, the end marker; group-opening slots return their NULL entry as
    // it stands.
    return slot < MSYNTH_MODULE_TYPES_NUM ? msynth_module_types[slot] : nullptr;
}

int msynth_get_type_group(uint32_t slot) {
    if (slot >= MSYNTH_MODULE_TYPES_NUM) return -1;
    // Walks group_start while the next group opens at or before slot. Example: slot 12 passes 10
    // (group 1) and stops below 29, so it answers 1; slot 29 reaches group 2, and slot 0 stays in
    // 0.
    int group = 0;
    while (group + 1 < MSYNTH_TYPE_GROUPS && slot >= group_start[group + 1]) group++;
    return group;
}

// Also takes the -1 of msynth_get_type_group and returns NULL for it.
const char* msynth_get_type_group_heading(int group) {
    return group >= 0 && group < MSYNTH_TYPE_GROUPS ? group_headings[group] : nullptr;
}

int msynth_get_type_list_line(uint32_t slot, char* buf, uint32_t size) {
    if (slot >= MSYNTH_MODULE_TYPES_NUM || !buf || size == 0) return -1;
    msynth_handler h = msynth_module_types[slot];
    // Below slot 39 only entries 0, 10 and 29 are NULL, and slot is already in range, so the group
    // index is 0..2 here and the heading lookup stays inside the array.
    if (!h) {
        snprintf(buf, size, "%s", group_headings[msynth_get_type_group(slot)]);
        return 0;
    }
    // Zeroed so that every event field other than the command reads 0 to the handler.
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = MSYNTH_CMD_GET_NAME;
    // The name is asked of the type itself, with module number -1 and no net; the string pointer
    // comes back inside the int64_t. A NULL answer gives the line " * ".
    const char* name = (const char*)h(-1, &evt, nullptr);
    // snprintf cuts the text to size - 1 characters and ends it, so a small buffer gives a
    // shortened line, not an overrun.
    snprintf(buf, size, " * %s", name ? name : "");
    return 0;
}

// A NULL name and an unknown name both give the default handler, so the result can always be
// called. Entries are asked in slot order and the first exact, case-sensitive match wins, so a
// duplicated name resolves to the lower slot.
msynth_handler msynth_find_module_type(const char* name) {
    if (!name) return msynth_default_handler;
    for (uint32_t slot = 0; slot < MSYNTH_MODULE_TYPES_NUM; slot++) {
        msynth_handler h = msynth_module_types[slot];
        if (!h) continue;
        msynth_event evt;
        memset(&evt, 0, sizeof(evt));
        evt.command = MSYNTH_CMD_GET_NAME;
        const char* type_name = (const char*)h(-1, &evt, nullptr);
        if (type_name && strcmp(type_name, name) == 0) return h;
    }
    return msynth_default_handler;
}

// The string answers are literals in static storage, cast into the int64_t result, and GET_INFO
// gives an empty string rather than NULL. Every other command yields 0 here, including those
// marked in the commands bits, so a handler must answer those before falling through to this call.
int64_t msynth_type_answer(uint32_t slot, const msynth_event* evt) {
    if (slot >= MSYNTH_MODULE_TYPES_NUM || !type_info[slot].name || !evt) return 0;
    const msynth_type_info& t = type_info[slot];
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:        return (int64_t)t.name;
    case MSYNTH_CMD_GET_INFO:        return (int64_t)"";
    case MSYNTH_CMD_GET_COLOR:       return (int64_t)t.color;
    case MSYNTH_CMD_GET_INPUTS_NUM:  return t.inputs;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return t.outputs;
    case MSYNTH_CMD_GET_FLAGS:       return t.flags;
    default:                         return 0;
    }
}
