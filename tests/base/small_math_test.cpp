// tests/base/small_math_test.cpp: the pseudo-random generator, powers of two, the nearest
// integer square root, and the rounding divisions with their 32-bit wrap (run under UBSan).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "base/small_math.h"

TEST(pseudo_random, known_sequence_from_seed_1) {
    set_pseudo_random_seed(1);
    EXPECT_EQ(pseudo_random(), 16838u);
    EXPECT_EQ(pseudo_random(), 5758u);
    EXPECT_EQ(pseudo_random(), 10113u);
    // The caller's seed follows the same steps and keeps the advanced state.
    uint32_t seed = 1;
    EXPECT_EQ(pseudo_random_with_seed(&seed), 16838u);
    EXPECT_EQ(seed, 1103527590u);
    EXPECT_EQ(pseudo_random_with_seed(&seed), 5758u);
    for (int i = 0; i < 1000; i++) EXPECT_LE(pseudo_random(), 32767u);
}

TEST(round_to_power_of_two, smallest_power_not_below) {
    struct { uint64_t n, p; } rows[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048},
        {(1ull << 40) + 1, 1ull << 41}, {1ull << 63, 1ull << 63}, {(1ull << 63) + 1, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(round_to_power_of_two(r.n), r.p);
    }
}

TEST(int_sqrt, nearest_integer) {
    struct { uint32_t n, r; } rows[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {6, 2}, {7, 3}, {8, 3}, {255, 16}, {256, 16},
        {65535, 256}, {65536, 256}, {(1u << 24) - 1, 4096}, {1u << 24, 4096},
        {4294836225u, 65535}, {4294901760u, 65535}, {4294901761u, 65536}, {4294967295u, 65536},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(int_sqrt(r.n), r.r);
    }
}

// Sweep over every starting-guess band against the exact nearest root.
TEST(int_sqrt, matches_rounded_root_across_magnitudes) {
    for (uint64_t n = 0; n <= 0xFFFFFFFFull; n = n < 70000 ? n + 1 : n + n / 997 + 1) {
        uint32_t want = (uint32_t)std::llround(std::sqrt((double)n));
        ASSERT_EQ(int_sqrt((uint32_t)n), want) << n;
    }
}

TEST(div_round, halves_away_from_zero) {
    struct { int a, b, q; } rows[] = {
        {5, 2, 3}, {-5, 2, -3}, {7, -2, -4}, {-7, -2, 4}, {1, 3, 0}, {2, 3, 1}, {-1, 3, 0},
        {0, 5, 0}, {100, 7, 14}, {1000000, 3, 333333},
        {5, 0, 0}, {INT_MIN, 0, 0},  // division by zero gives 0 instead of a crash
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " / " << r.b);
        EXPECT_EQ(div_round(r.a, r.b), r.q);
    }
}

// |a| x 256 is taken in 32 bits, as the fixed-point step always did; magnitudes of
// INT_MIN and the sign handling must not overflow a signed int.
TEST(div_round, wraps_like_32_bits_near_the_limits) {
    struct { int a, b, q; } rows[] = {
        {INT_MAX, 1, 16777215},        // 0x7FFFFFFF << 8 = 0xFFFFFF00
        {-INT_MAX, 1, -16777215},
        {INT_MIN + 1, -1, 16777215},
        {INT_MIN, 1, 0},               // 2^31 << 8 wraps to 0
        {INT_MIN, INT_MIN, 0},
        {INT_MAX, INT_MAX, 0},         // 0xFFFFFF00 / 0x7FFFFFFF = 1: below one half
        {1 << 23, 1, 8388608},         // 2^23 << 8 = 2^31 still fits unsigned
        {1 << 23, -1, -8388608},
        {1 << 24, 1, 0},               // 2^32 wraps to 0
        {1, INT_MIN, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " / " << r.b);
        EXPECT_EQ(div_round(r.a, r.b), r.q);
    }
}

TEST(mul_div_round, rounds_and_corrects_upwards_scaling) {
    struct { int a, b, c, r; } rows[] = {
        {1, 3, 10, 4},    // 10 / 3 rounds to 3, but 3 x 3 / 10 = 0 < 1: raised to 4
        {2, 6, 32, 11},   // 64 / 6 = 10.67 -> 11; 6 x 11 / 32 = 2: kept
        {4, 6, 32, 22},   // 128 / 6 = 21.33 -> 21; 6 x 21 / 32 = 3 < 4: raised
        {10, 4, 2, 5},    // b > c: no correction
        {7, 2, 1, 4},     // 3.5 rounds away from zero
        {-7, 2, 1, -4},
        {5, 0, 3, 0},     // division by zero gives 0
        {0, 3, 10, 0},
        {3, 3, 0, 0},     // c = 0: no correction division
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " * " << r.c << " / " << r.b);
        EXPECT_EQ(mul_div_round(r.a, r.b, r.c), r.r);
    }
}

// a x c and b x result wrap in 32 bits instead of overflowing a signed int.
TEST(mul_div_round, products_wrap_like_32_bits) {
    struct { int a, b, c, r; } rows[] = {
        {INT_MAX, 1, 2, -1},         // a x c = 0xFFFFFFFE = -2; 1 x -2 / 2 = -1 < a: raised
        {INT_MIN, -1, -1, 0},        // a x c wraps to INT_MIN, whose << 8 wraps to 0
        {65536, 65536, 65536, 0},    // a x c = 2^32 wraps to 0; b = c: no correction
        {1 << 20, 3, 1 << 12, 1},    // 2^32 wraps to 0; 3 x 0 / 4096 = 0 < a: raised
        {INT_MIN, -2, INT_MAX, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " * " << r.c << " / " << r.b);
        EXPECT_EQ(mul_div_round(r.a, r.b, r.c), r.r);
    }
    // No combination may trip the sanitizer: a coarse grid over the whole range.
    const int values[] = {INT_MIN, INT_MIN + 1, -65536, -3, -1, 0, 1, 2, 65535, INT_MAX - 1, INT_MAX};
    for (int a : values)
        for (int b : values)
            for (int c : values) {
                mul_div_round(a, b, c);
                div_round(a, b);
            }
}
