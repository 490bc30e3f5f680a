// base/small_math.cpp: the program's pseudo-random generator and integer functions with
// exact rounding rules. The rounding functions reproduce 32-bit wrap-around explicitly in
// unsigned arithmetic, so large inputs give the fixed-width results without signed overflow.
#include "base/small_math.h"

#include <atomic>

// The global seed; audio and interface threads both draw from it. Relaxed load and store:
// a lost update only repeats a value, which a noise source tolerates.
static std::atomic<uint32_t> random_seed{1};

static uint32_t random_step(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;  // modulo 2^32
    return (*seed >> 16) & 0x7FFF;
}

void set_pseudo_random_seed(uint32_t seed) {
    random_seed.store(seed, std::memory_order_relaxed);
}

uint32_t pseudo_random() {
    uint32_t seed = random_seed.load(std::memory_order_relaxed);
    uint32_t r = random_step(&seed);
    random_seed.store(seed, std::memory_order_relaxed);
    return r;
}

uint32_t pseudo_random_with_seed(uint32_t* seed) {
    return random_step(seed);
}

// Smallest power of two not below n; 0 when none fits in 64 bits (n above 2^63).
uint64_t round_to_power_of_two(uint64_t n) {
    if (n <= 1) return 1;
    if (n > (1ull << 63)) return 0;
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

uint32_t int_sqrt(uint32_t n) {
    if (n == 0) return 0;
    uint32_t guess = n < 5 ? n : n < 256 ? 7 : n < 65536 ? 63 : n < (1u << 24) ? 1023 : 16383;
    // Newton steps rounded up: the first lifts a guess that started below the root, the
    // rest continue for as long as the guess keeps falling.
    auto step = [n](uint32_t g) {
        uint32_t sum = g + n / g;  // no wrap: g < 2^18 and n / g <= n / 2 once n > 4
        return sum / 2 + (sum & 1);
    };
    guess = step(guess);
    for (uint32_t next = step(guess); next < guess; next = step(guess)) guess = next;
    uint64_t r = guess;
    while (r * r > n) r--;
    while ((r + 1) * (r + 1) <= n) r++;
    // r is the floor; (r + 0.5)^2 = r^2 + r + 0.25, so round up once n passes r^2 + r.
    if ((uint64_t)n > r * r + r) r++;
    return (uint32_t)r;
}

// Signed 32-bit value of a 32-bit pattern (two's complement, as C++20 defines it).
static int to_int32(uint32_t v) {
    return (int)v;
}

static uint32_t magnitude(int v) {
    return v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
}

// Magnitudes in 24.8 fixed point: |a| x 256 wraps in 32 bits, the quotient's bit 7 rounds
// the half away from zero. Division by zero gives 0 instead of a crash.
int div_round(int a, int b) {
    if (b == 0) return 0;
    uint32_t q = (magnitude(a) << 8) / magnitude(b);
    uint32_t r = (q >> 8) + ((q >> 7) & 1);
    bool negative = (a < 0) != (b < 0);
    return to_int32(negative ? 0u - r : r);
}

// a x c / b rounded; a x c and b x result wrap in 32 bits. When b < c the result is raised
// so that scaling it back from c to b never falls below a.
int mul_div_round(int a, int b, int c) {
    if (b == 0) return 0;
    int product = to_int32((uint32_t)a * (uint32_t)c);
    int result = div_round(product, b);
    if (b < c && c != 0) {
        int back = to_int32((uint32_t)b * (uint32_t)result);
        if ((int64_t)back / c < a) result = to_int32((uint32_t)result + 1);
    }
    return result;
}
