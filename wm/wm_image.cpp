// wm/wm_image.cpp: image records (one opacity byte or four colour bytes per pixel) with
// creation, resizing and removal. The drawing reads the pixels directly, so the update
// calls have nothing to do. JPEG loading: wm_jpeg.cpp.
#include "wm/wm_image.h"

#include <algorithm>
#include <cstring>

#include "base/kmem.h"

constexpr uint32_t IMAGE_COLOR_DEFAULT = 0xFFFFFF;

// Sizes below zero are a caller's slip: they count as no pixels rather than a huge block.
static uint64_t pixel_bytes(int xsize, int ysize, int pixel_size) {
    if (xsize <= 0 || ysize <= 0) return 0;
    return (uint64_t)xsize * (uint64_t)ysize * (uint64_t)pixel_size;
}

// The source lands in the top-left corner, read with its own row length.
static void copy_pixels(wm_image* img, const void* src, int src_xsize, int src_ysize) {
    if (img->xsize == src_xsize && img->ysize == src_ysize) {
        memcpy(img->data, src, pixel_bytes(src_xsize, src_ysize, img->pixel_size));
        return;
    }
    int rows = std::min(img->ysize, src_ysize);
    int cols = std::min(img->xsize, src_xsize);
    if (rows <= 0 || cols <= 0) return;
    size_t dst_row = (size_t)img->xsize * (size_t)img->pixel_size;
    size_t src_row = (size_t)src_xsize * (size_t)img->pixel_size;
    size_t row_bytes = (size_t)cols * (size_t)img->pixel_size;
    for (int y = 0; y < rows; y++)
        memcpy((uint8_t*)img->data + y * dst_row, (const uint8_t*)src + y * src_row, row_bytes);
}

wm_image* new_image(int xsize, int ysize, const void* src, int src_xsize, int src_ysize,
                    uint32_t flags, void* user_data) {
    wm_image* img = (wm_image*)kmem_new(sizeof(wm_image), "new_image");
    if (!img) return nullptr;
    *img = {};
    img->user_data = user_data;
    img->xsize = std::max(xsize, 0);
    img->ysize = std::max(ysize, 0);
    img->pixel_size = (flags & IMAGE_FLAG_RGB) ? 4 : 1;
    img->color = IMAGE_COLOR_DEFAULT;
    img->backcolor = IMAGE_COLOR_DEFAULT;
    img->opacity = 255;
    img->flags = flags;
    if (flags & IMAGE_FLAG_BORROWED) {
        img->data = (void*)src;
        return img;
    }
    img->data = kmem_new(pixel_bytes(img->xsize, img->ysize, img->pixel_size), "new_image");
    if (!img->data) return img;
    if (flags & IMAGE_FLAG_CLEAN) kmem_zero(img->data);
    if (src) copy_pixels(img, src, src_xsize, src_ysize);
    return img;
}

// The old image is freed only once the new one holds its pixels: a failed resize leaves
// the caller's image as it was.
wm_image* resize_image(wm_image* img, int, int xsize, int ysize) {
    if (!img || !img->data || (img->flags & IMAGE_FLAG_BORROWED)) return nullptr;
    wm_image* resized = new_image(xsize, ysize, img->data, img->xsize, img->ysize, img->flags,
                                  img->user_data);
    if (resized && !resized->data) {
        remove_image(resized);
        resized = nullptr;
    }
    if (resized) remove_image(img);
    return resized;
}

void remove_image(wm_image* img) {
    if (!img) return;
    if (!(img->flags & IMAGE_FLAG_BORROWED)) kmem_free(img->data);
    kmem_free(img);
}

void update_image(wm_image*) {}

void update_image_rect(wm_image*, int, int, int, int) {}
