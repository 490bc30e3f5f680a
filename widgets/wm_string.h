// widgets/wm_string.h: the engine's own interface words by number.
#pragma once
#include <cstdint>

// The constant text of id 0..127; NULL above. Until the whole table is built only the
// button and question texts that callers use so far are known; the rest give "".
const char* wm_get_string(uint32_t id);
