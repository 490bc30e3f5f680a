// modules/control/gpio.cpp: the GPIO module and the process-wide pin bookkeeping.
//
// Render of one range: output pin taken or released as "Out" and "Out pin" say, likewise the
// input pin -> output pin written (1 while the input is above the threshold) -> input pin
// read: its level becomes a constant output, and its edges note events when "In note" is
// set. Pins are polled once per render call through the files of gpio_sysfs.h. A pin number
// is checked to be 0..255 before it becomes part of a file name.
#include "modules/control/gpio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/klog.h"
#include "engine/brenix_engine.h"
#include "modules/control/gpio_sysfs.h"
#include "modules/module_common.h"
#include "modules/module_text.h"
#include "msynth/msynth_types.h"

constexpr uint32_t TYPE_SLOT = 32;
constexpr uint32_t V_NOTE_TUNING = 0x010902FF;  // later projects tune sent notes to the module

uint16_t gpio_pin_locks[GPIO_PINS];
uint8_t  gpio_pin_dir[GPIO_PINS];
int32_t  gpio_module_count;

// Set once the missing GPIO folder was logged; cleared when the folder is back.
static bool tree_missing_logged;

static gpio_data* data_of(uint32_t mod, msynth_net* net) { return (gpio_data*)net->mods[mod].data; }

static bool valid_pin(int32_t pin) { return pin >= 0 && pin < GPIO_PINS; }

// [SECTION] Pins

static void write_number(const char* name, int32_t n) {
    char text[16];
    snprintf(text, sizeof(text), "%d\n", n);
    if (gpio_sysfs_write(name, text) == 0) {
        tree_missing_logged = false;
    } else if (!tree_missing_logged && !gpio_sysfs_present()) {
        klog_printf("GPIO: no GPIO files under %s\n", gpio_sysfs_get_root());
        tree_missing_logged = true;
    }
}

void gpio_pin_lock(int32_t pin, int out) {
    if (!valid_pin(pin)) return;
    if (gpio_pin_locks[pin] == 0) {
        klog_printf("GPIO %d (dir:%d) locked\n", pin, out);
        write_number("export", pin);
        gpio_pin_dir[pin] = out ? GPIO_DIR_OUT_REQUESTED : GPIO_DIR_IN_REQUESTED;
    }
    gpio_pin_locks[pin]++;
}

void gpio_pin_unlock(int32_t pin) {
    if (!valid_pin(pin) || gpio_pin_locks[pin] == 0) return;
    if (--gpio_pin_locks[pin] > 0) return;
    klog_printf("GPIO %d unlocked\n", pin);
    write_number("unexport", pin);
    gpio_pin_dir[pin] = GPIO_DIR_NONE;
}

// The name of a file of a valid pin.
static void pin_file(int32_t pin, const char* file, char* name, size_t size) {
    snprintf(name, size, "gpio%d/%s", pin, file);
}

// Writes a requested direction; it stays requested while the file cannot be written.
static void apply_direction(int32_t pin) {
    uint8_t dir = gpio_pin_dir[pin];
    if (dir != GPIO_DIR_OUT_REQUESTED && dir != GPIO_DIR_IN_REQUESTED) return;
    char name[32];
    pin_file(pin, "direction", name, sizeof(name));
    bool out = dir == GPIO_DIR_OUT_REQUESTED;
    if (gpio_sysfs_write(name, out ? "out\n" : "in\n") == 0) gpio_pin_dir[pin] = out ? GPIO_DIR_OUT : GPIO_DIR_IN;
}

int gpio_read_pin(int32_t pin) {
    if (!valid_pin(pin)) return 0;
    apply_direction(pin);
    char name[32];
    pin_file(pin, "value", name, sizeof(name));
    return gpio_sysfs_read_first(name) == '1' ? 1 : 0;
}

void gpio_write_pin(int32_t pin, int32_t value) {
    if (!valid_pin(pin)) return;
    apply_direction(pin);
    char name[32], text[16];
    pin_file(pin, "value", name, sizeof(name));
    snprintf(text, sizeof(text), "%d\n", value & 0xFF);
    gpio_sysfs_write(name, text);
}

// The pin a module uses for one direction follows its switch and number controllers.
static void follow_pin(int32_t* in_use, bool on, int32_t wanted, int out) {
    if (!on) {
        if (*in_use >= 0) gpio_pin_unlock(*in_use);
        *in_use = -1;
        return;
    }
    if (wanted == *in_use) return;
    if (*in_use >= 0) gpio_pin_unlock(*in_use);
    *in_use = wanted;
    gpio_pin_lock(wanted, out);
}

// [SECTION] Render

static void send_note(uint32_t mod, gpio_data* d, uint32_t command, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    msynth_event& e = d->evt;
    memset(&e, 0, sizeof(e));
    e.command = command;
    e.id = (int32_t)(0xFFFE0000u | (mod & 0xFFFF));
    e.offset = m->render_offset;
    e.note.velocity = 256;
    int64_t pitch = (int64_t)(121 - d->ctl[GPIO_IN_NOTE]) * 256;
    if (net->base_version > V_NOTE_TUNING) {
        pitch -= (int64_t)m->relnote * 256 + m->finetune;
        if (net->host) pitch += net->host->pitch_offset;
    }
    e.note.pitch = (int32_t)std::clamp<int64_t>(pitch, INT32_MIN, INT32_MAX);
    // The same event for every receiver: GPIO notes carry no tuning of the receiver.
    for (int32_t i = 0; i < m->output_links_num; i++) {
        int32_t r = net->mods[mod].output_links[i];
        if (r >= 0 && msynth_get_module((uint32_t)r, net)) msynth_add_event((uint32_t)r, &e, net);
    }
}

static int64_t gpio_render(uint32_t mod, msynth_net* net) {
    gpio_data* d = data_of(mod, net);
    const int32_t* c = d->ctl;
    follow_pin(&d->out_pin, c[GPIO_OUT] != 0, c[GPIO_OUT_PIN], 1);
    follow_pin(&d->in_pin, c[GPIO_IN] != 0, c[GPIO_IN_PIN], 0);
    msynth_module* m = &net->mods[mod];
    int32_t off = m->render_offset, n = m->render_frames;

    if (c[GPIO_OUT]) {
        float threshold = (float)c[GPIO_OUT_THRESHOLD] * 0.01f;
        int value = 0;
        if (m->input_num > 0 && module_in_signal(m, 0)) {
            const float* in = m->inputs[0] + off;
            for (int32_t i = 0; i < n && !value; i++) value = std::fabs(in[i]) > threshold;
        }
        gpio_write_pin(d->out_pin, value);
    }
    if (!c[GPIO_IN]) return MSYNTH_RENDER_NOTHING;
    int level = gpio_read_pin(d->in_pin);
    float a = (float)c[GPIO_IN_AMPLITUDE] * 0.01f;
    bool notes = c[GPIO_IN_NOTE] != 0;
    if (!level) {
        if (notes && d->level) send_note(mod, d, MSYNTH_CMD_NOTE_OFF, net);
        d->level = 0;
        return MSYNTH_RENDER_NOTHING;
    }
    if (notes && !d->level) send_note(mod, d, MSYNTH_CMD_NOTE_ON, net);
    d->level = 1;
    if (a == 0.0f || m->output_num < 1) return MSYNTH_RENDER_NOTHING;
    std::fill(m->outputs[0] + off, m->outputs[0] + off + n, a);
    return MSYNTH_RENDER_SIGNAL;
}

// [SECTION] Commands

static int64_t gpio_init(uint32_t mod, msynth_net* net) {
    gpio_data* d = data_of(mod, net);
    const module_ctl_row rows[GPIO_CTLS] = {
        {160, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 0},
        {161, "", 0, 256, 0, MSYNTH_CTL_DIRECT, 256, 0},
        {162, "%", 0, 100, 50, MSYNTH_CTL_SCALED, 100, 0},
        {163, msynth_get_text(0), 0, 1, 0, MSYNTH_CTL_DIRECT, 1, 1},
        {164, "", 0, 256, 0, MSYNTH_CTL_DIRECT, 256, 1},
        {165, "", 0, 128, 0, MSYNTH_CTL_DIRECT, 128, 1},
        {166, "%", 0, 100, 100, MSYNTH_CTL_SCALED, 100, 1},
    };
    module_register_ctls(mod, rows, GPIO_CTLS, d->ctl, net);
    d = data_of(mod, net);
    d->out_pin = d->in_pin = -1;
    d->level = 0;
    memset(&d->evt, 0, sizeof(d->evt));
    if (gpio_module_count == 0) {
        memset(gpio_pin_locks, 0, sizeof(gpio_pin_locks));
        memset(gpio_pin_dir, 0, sizeof(gpio_pin_dir));
    }
    gpio_module_count++;
    return 1;
}

int64_t msynth_gpio(int32_t mod_num, msynth_event* evt, msynth_net* net) {
    uint32_t mod = (uint32_t)mod_num;
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:  return sizeof(gpio_data);
    case MSYNTH_CMD_GET_INFO:
        return (int64_t)module_info_text(
            "With this module you can use the General-Purpose Input/Output pins of the device "
            "board. For example, you can send some signals to the LEDs, or receive the ON/OFF "
            "messages from the buttons.\nRequirements: Linux with GPIO Sysfs Interface enabled.",
            "С помощью этого модуля можно использовать выводы общего назначения (GPIO) платы "
            "устройства. Например, можно посылать сигналы на светодиоды или принимать сообщения "
            "ВКЛ/ВЫКЛ от кнопок.\nТребования: Linux с включённым интерфейсом GPIO Sysfs.");
    case MSYNTH_CMD_INIT:           return gpio_init(mod, net);
    case MSYNTH_CMD_CLEAN:          return 1;
    case MSYNTH_CMD_RENDER:         return gpio_render(mod, net);
    case MSYNTH_CMD_CLOSE: {
        gpio_data* d = data_of(mod, net);
        follow_pin(&d->out_pin, false, -1, 1);
        follow_pin(&d->in_pin, false, -1, 0);
        return 1;
    }
    default:                        return msynth_type_answer(TYPE_SLOT, evt);
    }
}
