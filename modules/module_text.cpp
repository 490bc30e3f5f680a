// modules/module_text.cpp: the module text table. For now it holds the English texts the
// effect and control modules register and show (names, selector lists, units, panel texts);
// every other number answers NULL until the whole table with its Russian half takes its place.
#include "modules/module_text.h"

#include <iterator>

// One table row: a text number and its constant string. msynth_get_text compares only num, so two
// rows with one number would leave it free to return either of them; sorted() refuses such a table
// while compiling.
struct text_entry {
    uint16_t    num;
    const char* text;
};

// Sorted by number.
static constexpr text_entry texts[] = {
    {0, "off;on"},
    {1, "stereo;mono"},
    {2, "mono;stereo"},
    {7, "LP;HP;BP;Notch"},
    {8, "sec/16384;ms;Hz;tick;line;line/2;line/3"},
    {9, "sec/256;ms;Hz;tick;line;line/2;line/3"},
    {10, "sin;saw;saw2;square;random"},
    {11, "Hz*0.02;ms;Hz;tick;line;line/2;line/3"},
    {12, "12dB;24dB;36dB;48dB"},
    {26, "frequency (Hz);pitch"},
    {27, "do nothing;pitch down;pitch up"},
    {28, "do nothing;vel.down;vel.up"},
    {30, "peak;RMS;peak zero latency"},
    {31, "clipping;foldback;foldback2;foldback3;overflow;overflow2"},
    {35, "Hz"},
    {37, "ms"},
    {38, "levels"},
    {41, "semitone/10"},
    {42, "Smooth"},
    {43, "Volume"},
    {44, "Volume L"},
    {45, "Volume R"},
    {46, "Fine volume"},
    {49, "Balance"},
    {50, "Attack"},
    {51, "Release"},
    {52, "Polyphony"},
    {53, "Mode"},
    {59, "Channels"},
    {63, "Freq"},
    {73, "Noise"},
    {74, "Type"},
    {75, "Transpose"},
    {76, "Quantization"},
    {77, "Gain"},
    {79, "Value"},
    {80, "Curve"},
    {81, "X = input value; Y = output value"},
    {82, "Send the value to:"},
    {83, "DC Offset"},
    {84, "Inverse"},
    {85, "Stereo width"},
    {86, "Absolute"},
    {87, "Dry"},
    {88, "Wet"},
    {89, "Feedback"},
    {90, "Response"},
    {91, "Delay"},
    {92, "Delay L"},
    {93, "Delay R"},
    {94, "Delay unit"},
    {95, "Low"},
    {96, "Middle"},
    {97, "High"},
    {98, "Resonance"},
    {99, "Mix"},
    {117, "Side-chain"},
    {118, "Side-chain input"},
    {119, "none"},
    {120, "Threshold"},
    {121, "Slope"},
    {122, "Power"},
    {123, "Bit depth"},
    {137, "Impulse"},
    {138, "LFO freq"},
    {139, "LFO amp"},
    {140, "LFO waveform"},
    {141, "Set LFO phase"},
    {142, "LFO freq unit"},
    {143, "Exponential freq"},
    {145, "Roll-off"},
    {176, "Load RAW data"},
    {177, "Save RAW data"},
    {189, "Use static note C5"},
    {190, "Ignore notes with zero velocity"},
    {191, "Trigger (ignore Note OFF)"},
    {192, "Generate missed Note OFF cmds"},
    {193, "Velocity curve"},
    {194, "(X-in,Y-out)"},
    {196, "X = note; Y = velocity"},
    {197, "X = velocity; Y = velocity"},
    {198, "Curve2 influence"},
    {199, "Random pitch"},
    {200, "Velocity"},
    {201, "Finetune"},
    {202, "Random phase"},
    {203, "Random velocity"},
    {204, "Phase"},
    {205, "Pitch"},
    {206, "Pitch scale"},
    {249, "Sample rate"},
    {300, "OUT min"},
    {301, "OUT max"},
    {302, "OUT offset"},
    {303, "OUT controller"},
    {304, "Record values"},
    {326, "Reset on 1st note"},
    {327, "Reset"},
    {329, "Set"},
    {330, "Start note:"},
    {331, "End note:"},
    {332, "Start velocity"},
    {333, "End velocity"},
    {334, "First note"},
    {335, "Number of semitones"},
    {336, "Note OFF action"},
};

// Checked while compiling: each number must be strictly greater than the one before, which also
// rules out duplicates. Because the order ascends, checking the last row alone keeps every row
// below MSYNTH_TEXTS_NUM. Adding {337, ...} passes, while {338, ...} or a row out of order stops
// the build.
static constexpr bool sorted() {
    for (size_t i = 1; i < std::size(texts); i++)
        if (texts[i - 1].num >= texts[i].num) return false;
    return texts[std::size(texts) - 1].num < MSYNTH_TEXTS_NUM;
}
static_assert(sorted(), "text numbers ascend and stay inside the table");

// Lower-bound binary search over the sorted rows: lo ends at the first row whose number is not
// below num. For 7 it lands on {7, ...} and returns that text. For 3 it also lands on the row for
// 7, the numbers differ, and the answer is NULL.
const char* msynth_get_text(uint32_t num) {
    size_t lo = 0, hi = std::size(texts);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        // Rows before lo are all below num and rows from hi on are not, so each pass halves the
        // range until lo meets hi.
        if (texts[mid].num < num) lo = mid + 1;
        else hi = mid;
    }
    // lo equals the row count when num exceeds every row (for example 400), so the index is
    // checked before the row is read.
    return lo < std::size(texts) && texts[lo].num == num ? texts[lo].text : nullptr;
}
