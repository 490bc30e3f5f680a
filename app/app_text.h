// app/app_text.h: the application's user-interface texts by number (English, or Russian
// with a "ru_" locale). Until the full table lands, app_text_standin.cpp answers the ids
// the shell uses.
#pragma once
#include <cstdint>

const char* brenix_get_string(uint32_t id);
