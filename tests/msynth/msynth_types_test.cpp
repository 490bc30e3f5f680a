// tests/msynth/msynth_types_test.cpp: the module type table: its 39 slots with three group
// headings, the type answers of the 36 types, lookups by slot and name (unknown names get
// the default handler), and every type added to a net.
#include <cstring>
#include <set>
#include <string>

#include "base/kmem.h"
#include "modules/sampler/sampler.h"
#include "msynth/msynth_dsp.h"
#include "msynth/msynth_types.h"
#include "test_support.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// Sends one type query the way a caller with no module does: the event is zeroed so only the
// command field matters, the module index is -1 and the net is null. The handler's 64-bit answer
// comes back unchanged, so it is a string pointer for the name, colour and info queries and a
// number for the others.
static int64_t ask(msynth_handler h, uint32_t command) {
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    evt.command = command;
    return h(-1, &evt, nullptr);
}

// What the types must answer, slot by slot (group entries have no name).
struct expected_type {
    // Index into msynth_module_types, so slot 1 is its second entry.
    uint32_t    slot;
    const char* name;
    const char* color;
    int         inputs, outputs;
    uint32_t    flags;
};

// Listed in slot order with slots 0, 10 and 29 left out, since those hold group headings. Flags
// are compared as whole words, so one changed bit in any type fails the test.
static const expected_type expected[] = {
    {1, "Analog generator", "#AEFF00", 0, 2, 0x8},
    {2, "DrumSynth", "#00CBFF", 0, 2, 0x8},
    {3, "FM", "#00E3FF", 0, 2, 0x8},
    {4, "Generator", "#05FF00", 1, 2, 0x18},
    {5, "Input", "#009BFF", 0, 2, 0x8},
    {6, "Kicker", "#009BFF", 0, 2, 0x8},
    {7, "Vorbis player", "#0082FF", 0, 2, 0x8008},
    {8, "Sampler", "#FF9000", 2, 2, 0x8418},
    {9, "SpectraVoice", "#FF00E8", 0, 2, 0x8},
    {11, "Amplifier", "#E47FFF", 2, 2, 0x10},
    {12, "Compressor", "#FF3000", 2, 2, 0x2010},
    {13, "DC Blocker", "#FFC77F", 2, 2, 0x10},
    {14, "Delay", "#7FFFDB", 2, 2, 0x410},
    {15, "Distortion", "#7FFF88", 2, 2, 0x10},
    {16, "Echo", "#FFA37F", 2, 2, 0x410},
    {17, "EQ", "#7FFDFF", 2, 2, 0x10},
    {18, "Filter", "#7FD9FF", 2, 2, 0x410},
    {19, "Filter Pro", "#7FB5FF", 2, 2, 0x410},
    {20, "Flanger", "#9C7FFF", 2, 2, 0x410},
    {21, "LFO", "#E47FFF", 2, 2, 0x410},
    {22, "Loop", "#FF7FC5", 2, 2, 0x410},
    {23, "Modulator", "#FF7FD1", 2, 2, 0x2010},
    {24, "Pitch shifter", "#FFD800", 2, 2, 0x10},
    {25, "Reverb", "#FFD37F", 2, 2, 0x10},
    {26, "Vocal filter", "#FFC2BB", 2, 2, 0x10},
    {27, "Vibrato", "#7FFFC4", 2, 2, 0x410},
    {28, "WaveShaper", "#006BFF", 2, 2, 0x10},
    {30, "Feedback", "#FF0000", 2, 2, 0x600010},
    {31, "Glide", "#4EFF00", 0, 1, 0x21008},
    {32, "GPIO", "#847FFF", 1, 1, 0x10},
    {33, "MetaModule", "#FF7800", 2, 2, 0x8010},
    {34, "MultiCtl", "#DEFF00", 0, 1, 0x60010},
    {35, "MultiSynth", "#DEFF00", 0, 0, 0x21008},
    {36, "Pitch2Ctl", "#FFC2BB", 0, 0, 0x20008},
    {37, "Sound2Ctl", "#FFFFFF", 2, 1, 0x60010},
    {38, "Velocity2Ctl", "#FF977F", 0, 0, 0x20008},
};

TEST(msynth_module_types, has_39_slots_three_group_entries_and_an_end_marker) {
    EXPECT_EQ(std::size(expected), 36u);
    std::set<msynth_handler> handlers;
    for (uint32_t slot = 0; slot < MSYNTH_MODULE_TYPES_NUM; slot++) {
        SCOPED_TRACE(slot);
        // The three heading slots must have a null handler and no type info, and every other slot
        // must have both.
        bool group = slot == 0 || slot == 10 || slot == 29;
        EXPECT_EQ(msynth_module_types[slot] == nullptr, group);
        EXPECT_EQ(msynth_get_module_type(slot), msynth_module_types[slot]);
        EXPECT_EQ(msynth_get_type_info(slot) == nullptr, group);
        if (!group) handlers.insert(msynth_module_types[slot]);
    }
    // The set keeps only distinct pointers, so a count of 36 means no two types share a handler.
    EXPECT_EQ(handlers.size(), 36u) << "every type has a handler of its own";
    // The entry one past the last slot is read as a null end marker, so the array has
    // MSYNTH_MODULE_TYPES_NUM + 1 entries.
    EXPECT_EQ(msynth_module_types[MSYNTH_MODULE_TYPES_NUM], nullptr);
    EXPECT_EQ(msynth_get_module_type(39), nullptr) << "the end marker is never a valid slot";
    // The largest uint32_t checks that the range check in the lookup does not wrap around.
    EXPECT_EQ(msynth_get_module_type(0xFFFFFFFF), nullptr);
    EXPECT_EQ(msynth_get_type_info(39), nullptr);
}

TEST(msynth_module_types, answer_their_type_queries_without_a_module_or_net) {
    for (const expected_type& t : expected) {
        SCOPED_TRACE(t.name);
        msynth_handler h = msynth_module_types[t.slot];
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ((const char*)ask(h, MSYNTH_CMD_GET_NAME), t.name);
        EXPECT_STREQ((const char*)ask(h, MSYNTH_CMD_GET_COLOR), t.color);
        EXPECT_EQ(ask(h, MSYNTH_CMD_GET_INPUTS_NUM), t.inputs);
        EXPECT_EQ(ask(h, MSYNTH_CMD_GET_OUTPUTS_NUM), t.outputs);
        EXPECT_EQ(ask(h, MSYNTH_CMD_GET_FLAGS), (int64_t)t.flags);
        EXPECT_NE(ask(h, MSYNTH_CMD_GET_INFO), 0) << "a description text, never NULL";

        const msynth_type_info* info = msynth_get_type_info(t.slot);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, t.name);
        EXPECT_EQ(info->flags, t.flags);
        // Only real commands beyond the type queries, INIT and CLOSE are listed.
        uint64_t allowed = 0;
        // Command n is bit n of the commands word. Only bits 11 to 37 may be set, and the CLOSE
        // bit must stay clear.
        for (int c = 11; c <= 37; c++)
            if (c != MSYNTH_CMD_CLOSE) allowed |= 1ull << c;
        EXPECT_EQ(info->commands & ~allowed, 0u);
        EXPECT_NE(info->commands & (1ull << MSYNTH_CMD_CLEAN), 0u) << "every type answers CLEAN";
    }
}

TEST(msynth_module_types, list_the_commands_each_type_answers) {
    struct row {
        uint32_t slot;
        int      command;
        bool     answered;
    } rows[] = {
        {30, MSYNTH_CMD_BEFORE_RENDER, true},   // Feedback
        {11, MSYNTH_CMD_BEFORE_RENDER, false},  // Amplifier
        {8, MSYNTH_CMD_PLAY, true},             // Sampler
        {8, MSYNTH_CMD_STOP, true},
        {8, MSYNTH_CMD_SPEED_CHANGED, true},
        {35, MSYNTH_CMD_RENDER, false},         // MultiSynth has no outputs
        {36, MSYNTH_CMD_RENDER, false},         // Pitch2Ctl
        {34, MSYNTH_CMD_OUTPUT_LINKS_CHANGED, true},  // MultiCtl
        {28, MSYNTH_CMD_READ_CURVE, true},      // WaveShaper
        {33, MSYNTH_CMD_AFTER_SAVE, true},      // MetaModule
        {2, MSYNTH_CMD_SET_PITCH, false},       // DrumSynth
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.slot) + "/" + std::to_string(r.command));
        const msynth_type_info* info = msynth_get_type_info(r.slot);
        ASSERT_NE(info, nullptr);
        // Shifts the command's bit down to bit 0, so the result is 1 if the command is listed and
        // 0 if not.
        EXPECT_EQ((info->commands >> r.command) & 1, r.answered ? 1u : 0u);
    }
}

TEST(msynth_module_types, list_lines_are_three_headings_and_36_types) {
    char line[64];
    int headings = 0, types = 0;
    for (uint32_t slot = 0; slot < MSYNTH_MODULE_TYPES_NUM; slot++) {
        // Every slot, heading or type, yields a line and returns 0.
        ASSERT_EQ(msynth_get_type_list_line(slot, line, sizeof(line)), 0);
        // Type lines start with " * ", and any other line counts as a heading.
        if (strncmp(line, " * ", 3) == 0) types++;
        else headings++;
    }
    EXPECT_EQ(headings, 3);
    EXPECT_EQ(types, 36);

    struct row {
        uint32_t    slot;
        const char* line;
        int         group;
    } rows[] = {
        {0, "Synths:", 0},   {1, " * Analog generator", 0}, {9, " * SpectraVoice", 0},
        {10, "Effects:", 1}, {28, " * WaveShaper", 1},      {29, "Misc:", 2},
        {38, " * Velocity2Ctl", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.slot);
        msynth_get_type_list_line(r.slot, line, sizeof(line));
        EXPECT_STREQ(line, r.line);
        // The group index is the number of headings at or before the slot, minus one: 0 from slot
        // 0, 1 from slot 10 and 2 from slot 29.
        EXPECT_EQ(msynth_get_type_group(r.slot), r.group);
    }
    strcpy(line, "untouched");
    // An out-of-range slot returns -1 and leaves the buffer as it was.
    EXPECT_EQ(msynth_get_type_list_line(39, line, sizeof(line)), -1);
    EXPECT_STREQ(line, "untouched");
    EXPECT_EQ(msynth_get_type_group(39), -1);
    EXPECT_STREQ(msynth_get_type_group_heading(2), "Misc:");
    // Only headings 0 to 2 exist.
    EXPECT_EQ(msynth_get_type_group_heading(3), nullptr);

    char small[6];
    // Six bytes hold five characters plus the terminator, so " * Generator" becomes " * Ge".
    msynth_get_type_list_line(4, small, sizeof(small));
    EXPECT_STREQ(small, " * Ge") << "cut to the buffer";
}

TEST(msynth_module_types, lookup_by_name_falls_back_to_the_default_handler) {
    for (const expected_type& t : expected) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(msynth_find_module_type(t.name), msynth_module_types[t.slot]);
    }
    // Matching is exact and case-sensitive, so "amplifier" is not "Amplifier". Heading text is not
    // a type name, and the empty string and null both get the default handler.
    const char* unknown[] = {"Unsupported", "", "amplifier", "Output", "Synths:", nullptr};
    for (const char* name : unknown) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(msynth_find_module_type(name), msynth_default_handler);
    }
}

// Every type becomes a module with its type's name, colour, channels and flags; the types
// that are not built yet render nothing.
TEST(msynth_module_types, every_type_can_be_added_to_a_net_and_removed) {
    // Built before the baseline is read, so its allocation is not counted against the net at the
    // end.
    msynth_get_noise_table();  // process-wide, made by the synths on first use; not a leak of the net
    uint64_t baseline = kmem_get_usage();
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
    ASSERT_EQ(msynth_init(0, 48000, 120, 6, nullptr, 0, net), 0);
    for (const expected_type& t : expected) {
        SCOPED_TRACE(t.name);
        // A returned index above 0 means the module was added, and it indexes net->mods directly.
        int m = msynth_add_module(-1, msynth_module_types[t.slot], nullptr, 0, 0, 0, 0, 120, 6, net);
        ASSERT_GT(m, 0);
        msynth_module* mod = &net->mods[m];
        EXPECT_STREQ(mod->name, t.name);
        // Adding the module sets two bits on top of the type's own flags and changes nothing else.
        EXPECT_EQ(mod->flags, t.flags | MSYNTH_FLAG_EXISTS | MSYNTH_FLAG_INITIALIZED);
        EXPECT_EQ(mod->input_num, t.inputs);
        EXPECT_EQ(mod->output_num, t.outputs);
        // Parses "#RRGGBB" after the '#'. For example, "#AEFF00" gives 0xAEFF00, so the colour
        // bytes are 0xAE, 0xFF and 0x00.
        unsigned rgb = (unsigned)strtoul(t.color + 1, nullptr, 16);
        EXPECT_EQ(mod->color[0], rgb >> 16);
        EXPECT_EQ(mod->color[1], (rgb >> 8) & 0xFF);
        EXPECT_EQ(mod->color[2], rgb & 0xFF);
        if (t.flags & MSYNTH_FLAG_MUTEX) {
            // Types flagged with a mutex hand out the module's own mutex.
            EXPECT_EQ(msynth_get_module_mutex((uint32_t)m, net), &mod->mutex);
        }
        // A scope exists only if the type has at least one channel and lacks the NO_SCOPE flag.
        // For example, MultiSynth has 0 inputs and 0 outputs, so it gets none, while Glide, with
        // one output, gets one.
        EXPECT_EQ(mod->scopes[0] != nullptr, !(t.flags & MSYNTH_FLAG_NO_SCOPE) && (t.inputs || t.outputs));

        msynth_event evt;
        memset(&evt, 0, sizeof(evt));
        evt.command = MSYNTH_CMD_RENDER;
        // Renders a full block of the net's largest size.
        mod->render_frames = net->max_block_frames;
        EXPECT_EQ(mod->handler(m, &evt, net), MSYNTH_RENDER_NOTHING);
    }
    msynth_deinit(net);
    // Deinit must free every module, scope and buffer the adds made, bringing usage back to the
    // baseline.
    EXPECT_EQ(kmem_get_usage(), baseline);
}

TEST(sampler_load, loads_nothing_until_the_sampler_exists) {
    // With no sampler module to load into, the call fails with -1.
    EXPECT_EQ(sampler_load("instr.xi", 0, 1, nullptr, -1, 0), -1);
}
