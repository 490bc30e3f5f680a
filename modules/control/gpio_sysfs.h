// modules/control/gpio_sysfs.h: the one layer through which the GPIO module reaches the kernel's GPIO
// files ("/sys/class/gpio": export, unexport, gpio<N>/direction, gpio<N>/value). Each call
// opens a file, writes or reads it once and closes it. Tests point the root at a tree of
// their own. Code: gpio_sysfs.cpp.
#pragma once

// The folder the GPIO files are under; NULL restores "/sys/class/gpio". Main thread, before
// any GPIO module renders.
void        gpio_sysfs_set_root(const char* path);
const char* gpio_sysfs_get_root();
// Whether the root folder exists.
bool        gpio_sysfs_present();
// Writes text into the file name (relative to the root; never created). 0, or -1 when it
// cannot be opened or written.
int         gpio_sysfs_write(const char* name, const char* text);
// The first byte of the file name, or -1 when it cannot be opened or is empty.
int         gpio_sysfs_read_first(const char* name);
