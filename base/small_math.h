// base/small_math.h: integer functions with exact rounding rules and the program's
// pseudo-random generator.
#pragma once
#include <cstdint>

void     set_pseudo_random_seed(uint32_t seed);
uint32_t pseudo_random();                      // 0-32767
uint32_t pseudo_random_with_seed(uint32_t* seed);

uint64_t round_to_power_of_two(uint64_t n);
uint32_t int_sqrt(uint32_t n);                 // nearest integer to the square root
int      div_round(int a, int b);              // halves away from zero
int      mul_div_round(int a, int b, int c);   // a * c / b, rounded; see the .cpp
