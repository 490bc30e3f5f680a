// msynth/msynth_types.h: the module type table (msynth_module_types: 39 handler entries in
// three groups, then an end marker), the handlers of the 36 module types, and lookups by
// slot and by type name. Table and stand-in handlers: msynth_types.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

constexpr uint32_t MSYNTH_MODULE_TYPES_NUM = 39;  // slots 0..38; slot 39 ends the table
constexpr int      MSYNTH_TYPE_GROUPS      = 3;   // Synths, Effects, Misc

// Entries 0, 10 and 29 are empty and open the groups; entry 39 is the end marker (NULL).
extern const msynth_handler msynth_module_types[MSYNTH_MODULE_TYPES_NUM + 1];

// What a module type answers to the type queries, and which further commands it handles.
struct msynth_type_info {
    const char* name;      // MSYNTH_CMD_GET_NAME
    const char* color;     // MSYNTH_CMD_GET_COLOR, "#RRGGBB"
    uint8_t     inputs;    // MSYNTH_CMD_GET_INPUTS_NUM
    uint8_t     outputs;   // MSYNTH_CMD_GET_OUTPUTS_NUM
    uint32_t    flags;     // MSYNTH_CMD_GET_FLAGS
    uint64_t    commands;  // bit n: answers MSYNTH_CMD n beyond the type queries, INIT and CLOSE
};

// The type answers of slot 0..38; NULL for an empty entry or a slot outside the table.
const msynth_type_info* msynth_get_type_info(uint32_t slot);
// The handler in slot 0..38; NULL for a group entry or a slot outside the table.
msynth_handler msynth_get_module_type(uint32_t slot);
// Group 0..2 that slot 0..38 belongs to (a heading entry belongs to the group it opens);
// -1 outside the table.
int msynth_get_type_group(uint32_t slot);
// English heading of group 0..2 ("Synths:", "Effects:", "Misc:"); the application shows
// its own texts 133 + group in their place. NULL for another group.
const char* msynth_get_type_group_heading(int group);
// The line a module list shows for slot 0..38: " * " and the type name, or the heading
// of the group an empty entry opens. 0, or -1 (buffer untouched) outside the table.
int msynth_get_type_list_line(uint32_t slot, char* buf, uint32_t size);
// The handler whose type name is name (entries asked in order), else the default handler.
msynth_handler msynth_find_module_type(const char* name);
// The table's answer of slot 0..38 to a type query (name, colour, channel counts, flags;
// an empty description); 0 for every other command, an empty entry or a bad slot. Module
// handlers end their switch with it, so each type's answers live in the table alone.
int64_t msynth_type_answer(uint32_t slot, const msynth_event* evt);

// Handlers of the module types. Until a type's module is built its stand-in handler in
// msynth_types.cpp answers the type queries from the table and 0 to every other command (it
// renders nothing); built types live in modules/<type>.cpp.
int64_t msynth_analog_generator(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_drumsynth(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_fm(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_generator(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_input(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_kicker(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_vorbis_player(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_sampler(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_spectravoice(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_amplifier(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_compressor(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_dc_blocker(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_delay(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_distortion(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_echo(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_eq(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_filter(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_filter_pro(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_flanger(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_lfo(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_loop(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_modulator(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_pitch_shifter(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_reverb(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_vocal_filter(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_vibrato(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_waveshaper(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_feedback(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_glide(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_gpio(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_metamodule(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_multictl(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_multisynth(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_pitch2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_sound2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net);
int64_t msynth_velocity2ctl(int32_t mod_num, msynth_event* evt, msynth_net* net);
