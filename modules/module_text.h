// modules/module_text.h: the module text table: controller names, selector item lists, unit
// labels, panel captions, menus and messages of the modules, by number, in English or in
// Russian. Code: module_text.cpp.
#pragma once
#include <cstdint>

constexpr uint32_t MSYNTH_TEXTS_NUM = 338;  // numbers 0..337

// The text of a number in the interface language (Russian when the language contains
// "ru_", else English), or NULL for a number above 337. The strings are constant and live
// for the whole run, so controller records keep the pointers; any thread may call it.
const char* msynth_get_text(uint32_t num);
