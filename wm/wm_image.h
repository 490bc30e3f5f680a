// wm/wm_image.h: images (one opacity byte or four colour bytes per pixel) and JPEG loading
// through the platform's decoder. Code: wm_image.cpp (images), wm_jpeg.cpp (load_jpeg).
#pragma once
#include <cstdint>

#include "base/kfs.h"

enum : uint32_t {
    IMAGE_FLAG_RGB      = 0x001,  // 4 bytes per pixel, 0x00RRGGBB
    IMAGE_FLAG_ALPHA    = 0x002,  // 1-byte pixels are the opacity of the image colour
    IMAGE_FLAG_BORROWED = 0x004,  // pixels belong to the caller
    IMAGE_FLAG_CLEAN    = 0x010,  // new pixels zeroed first
    IMAGE_FLAG_WRAP_Y   = 0x100,  // rows repeat when drawn (height a power of two)
};

struct wm_image {
    void*    user_data;
    int32_t  xsize;         // pixels
    int32_t  ysize;
    void*    data;          // xsize x ysize x pixel_size bytes, row after row
    int32_t  pixel_size;    // 4 with IMAGE_FLAG_RGB, else 1
    uint32_t color;         // painted by IMAGE_FLAG_ALPHA images
    uint32_t backcolor;
    uint8_t  opacity;       // written by draw_image_scaled
    uint32_t flags;
};

// Pixels copied from src into the top-left corner (src read with its own row length);
// NULL only when the record cannot be allocated, NULL pixels when they cannot be. Callers
// pass their window manager as user data.
wm_image* new_image(int xsize, int ysize, const void* src, int src_xsize, int src_ysize,
                    uint32_t flags, void* user_data);
// A new image holding the old pixels in its top-left corner (colours back to the creation
// values), img freed; NULL with img untouched when img is NULL, has no pixels, is borrowed
// or the new image cannot be made. The mode is ignored (callers pass 0).
wm_image* resize_image(wm_image* img, int mode, int xsize, int ysize);
void      remove_image(wm_image* img);
// Announce changed pixels; nothing to do here, the drawing reads the pixels directly.
void      update_image(wm_image* img);
void      update_image_rect(wm_image* img, int x, int y, int xsize, int ysize);
// Pixel block (kmem, the caller frees it) of format 0 grey, 1 RGB, 2 0x00RRGGBB; NULL on
// failure (a format above 2 included). With f 0 the path is opened and closed again; a
// caller's handle is read from its position and left open. The out pointers may be NULL;
// they are written once the header is read, even when decoding fails later.
void*     load_jpeg(const char* path, kfs_fd f, int* width, int* height, int* components,
                    int format);
