// base/denormal.cpp: the "denorm" setting and the saved flush-to-zero (MXCSR 0x8000) and
// denormals-are-zero (0x40) bits shared by all threads; the last thread that saved wins.
#include "base/denormal.h"

#include <atomic>
#include <cstdint>
#include <xmmintrin.h>

constexpr uint32_t MXCSR_FTZ = 0x8000;
constexpr uint32_t MXCSR_DAZ = 0x40;

static std::atomic<int>     denorm_setting{-1};  // -1 until the first global init
static std::atomic<uint8_t> saved_ftz{0};
static std::atomic<uint8_t> saved_daz{0};

static void save_and_set_bits() {
    uint32_t csr = _mm_getcsr();
    saved_ftz = (csr & MXCSR_FTZ) ? 1 : 0;
    saved_daz = (csr & MXCSR_DAZ) ? 1 : 0;
    _mm_setcsr(csr | MXCSR_FTZ | MXCSR_DAZ);
}

static void restore_bits() {
    uint32_t csr = _mm_getcsr() & ~(MXCSR_FTZ | MXCSR_DAZ);
    if (saved_ftz) csr |= MXCSR_FTZ;
    if (saved_daz) csr |= MXCSR_DAZ;
    _mm_setcsr(csr);
}

void set_denormal_mode() {
    int d = denorm_setting;
    if (d < 0) return;
    if (d == 1) restore_bits();
    else save_and_set_bits();
}

void denormal_global_init(int denorm) {
    denorm_setting = denorm;
    set_denormal_mode();
}

void denormal_global_deinit() {
    int d = denorm_setting;
    if (d == 0) restore_bits();
    else if (d > 0) save_and_set_bits();
}
