// modules/control/gpio.h: the GPIO module: drives an output pin of the board while its input is above
// a threshold, and turns an input pin into a constant output and note events. Pins are
// exported when the first module takes them and unexported when the last lets them go.
// Files: gpio_sysfs.h. Code: gpio.cpp.
#pragma once
#include <cstdint>

#include "msynth/msynth.h"

enum : uint32_t {
    GPIO_OUT = 0,         // drive the output pin
    GPIO_OUT_PIN,         // 0..255, 256 = none
    GPIO_OUT_THRESHOLD,   // 0..100 %: level above which the pin is set
    GPIO_IN,              // read the input pin
    GPIO_IN_PIN,          // 0..255, 256 = none
    GPIO_IN_NOTE,         // 0 = no events, n = note n - 1
    GPIO_IN_AMPLITUDE,    // 0..100 %: output level while the input pin is high
    GPIO_CTLS
};

constexpr int GPIO_PINS = 256;

// Pin direction bytes.
enum : uint8_t {
    GPIO_DIR_NONE          = 0,
    GPIO_DIR_OUT           = 1,
    GPIO_DIR_IN            = 2,
    GPIO_DIR_IN_REQUESTED  = 0xFE,  // written at the pin's first read or write
    GPIO_DIR_OUT_REQUESTED = 0xFF,
};

struct gpio_data {
    int32_t      ctl[GPIO_CTLS];
    int32_t      out_pin;  // in use, -1 none (numbers past 255 are kept but never locked)
    int32_t      in_pin;
    uint8_t      level;    // the input pin's level last seen, 0 or 1
    msynth_event evt;      // the note event sent
};

// Process-wide, shared by every GPIO module; touched by the handlers without a lock.
extern uint16_t gpio_pin_locks[GPIO_PINS];  // modules using each pin
extern uint8_t  gpio_pin_dir[GPIO_PINS];    // GPIO_DIR_
extern int32_t  gpio_module_count;          // GPIO modules made; the first clears the tables

int64_t msynth_gpio(int32_t mod_num, msynth_event* evt, msynth_net* net);

// Takes pin 0..255 for output (out 1) or input (0): exported by its first user. Other
// numbers are ignored.
void gpio_pin_lock(int32_t pin, int out);
// Lets the pin go: unexported by its last user.
void gpio_pin_unlock(int32_t pin);
// The pin's level 0 or 1 (0 when it cannot be read or for a number outside 0..255).
int  gpio_read_pin(int32_t pin);
// Sets the pin's level (low 8 bits of value); numbers outside 0..255 are ignored.
void gpio_write_pin(int32_t pin, int32_t value);
