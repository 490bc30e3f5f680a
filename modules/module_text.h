// modules/module_text.h: the module text table: controller names, selector item lists and
// unit labels of the module handlers, by number. Code: module_text.cpp.
#pragma once
#include <cstdint>

constexpr uint32_t MSYNTH_TEXTS_NUM = 338;  // numbers 0..337

// The constant text of a number, or NULL for a number the table does not hold. The strings
// live for the whole run, so controller records keep the pointers.
const char* msynth_get_text(uint32_t num);
