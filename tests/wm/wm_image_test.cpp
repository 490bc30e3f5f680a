// tests/wm/wm_image_test.cpp: image records: creation values, the source copied into the
// top-left corner with its own row length, borrowed pixels, resizing, and failed
// allocations that leave no leak and no half-made image behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/kmem.h"
#include "wm/wm_image.h"

namespace {

struct KmemEnv : ::testing::Environment {
    void SetUp() override { kmem_global_init(); }
    void TearDown() override { kmem_global_deinit(); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new KmemEnv);

struct Image : ::testing::Test {
    uint64_t usage0 = 0;
    void SetUp() override { usage0 = kmem_get_usage(); }
    void TearDown() override {
        kmem_set_test_limit(0);
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
};

// Source pixel (x, y) of a w-wide picture; never 0, so zeroed pixels stand out.
uint8_t src_value(int x, int y, int w) { return (uint8_t)(1 + y * w + x); }

std::vector<uint8_t> make_source(int w, int h, int pixel_size) {
    std::vector<uint8_t> v((size_t)w * h * pixel_size);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int b = 0; b < pixel_size; b++) v[((size_t)y * w + x) * pixel_size + b] = (uint8_t)(src_value(x, y, w) + b * 64);
    return v;
}

// Every pixel of img: the source pixel inside the copied corner, else zero (CLEAN).
void expect_corner_copy(const wm_image* img, int sw, int sh) {
    const uint8_t* p = (const uint8_t*)img->data;
    int ps = img->pixel_size;
    for (int y = 0; y < img->ysize; y++)
        for (int x = 0; x < img->xsize; x++)
            for (int b = 0; b < ps; b++) {
                bool inside = x < sw && y < sh;
                uint8_t want = inside ? (uint8_t)(src_value(x, y, sw) + b * 64) : 0;
                ASSERT_EQ(p[((size_t)y * img->xsize + x) * ps + b], want) << "x " << x << " y " << y << " byte " << b;
            }
}

TEST_F(Image, creation_values_and_flags_kept) {
    int owner = 0;
    uint32_t flags = IMAGE_FLAG_ALPHA | IMAGE_FLAG_WRAP_Y | 0x008 | 0x020 | 0x040;
    wm_image* img = new_image(16, 8, nullptr, 0, 0, flags, &owner);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->user_data, &owner);
    EXPECT_EQ(img->xsize, 16);
    EXPECT_EQ(img->ysize, 8);
    EXPECT_EQ(img->pixel_size, 1);
    EXPECT_EQ(img->color, 0xFFFFFFu);
    EXPECT_EQ(img->backcolor, 0xFFFFFFu);
    EXPECT_EQ(img->opacity, 255);
    EXPECT_EQ(img->flags, flags);
    ASSERT_NE(img->data, nullptr);
    EXPECT_EQ(kmem_get_size(img->data), 16u * 8u);
    remove_image(img);
    remove_image(nullptr);
}

TEST_F(Image, source_lands_top_left_with_its_own_row_length) {
    struct Row {
        const char* name;
        int w, h, sw, sh;
        uint32_t flags;
    } rows[] = {
        {"2x2 into 4x4", 4, 4, 2, 2, IMAGE_FLAG_CLEAN},
        {"same size, grey", 5, 3, 5, 3, IMAGE_FLAG_CLEAN},
        {"same size, RGB", 5, 3, 5, 3, IMAGE_FLAG_CLEAN | IMAGE_FLAG_RGB},
        {"wider source cropped", 3, 4, 7, 2, IMAGE_FLAG_CLEAN},
        {"taller source cropped", 6, 2, 3, 5, IMAGE_FLAG_CLEAN | IMAGE_FLAG_RGB},
        {"narrower and taller", 4, 3, 2, 9, IMAGE_FLAG_CLEAN},
        {"empty source", 3, 3, 0, 0, IMAGE_FLAG_CLEAN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int ps = (r.flags & IMAGE_FLAG_RGB) ? 4 : 1;
        std::vector<uint8_t> src = make_source(r.sw, r.sh, ps);
        wm_image* img = new_image(r.w, r.h, src.data(), r.sw, r.sh, r.flags, nullptr);
        ASSERT_NE(img, nullptr);
        ASSERT_NE(img->data, nullptr);
        EXPECT_EQ(img->pixel_size, ps);
        EXPECT_EQ(kmem_get_size(img->data), (uint64_t)r.w * r.h * ps);
        expect_corner_copy(img, r.sw, r.sh);  // outside the corner the CLEAN zeros remain
        remove_image(img);
    }
}

TEST_F(Image, negative_sizes_make_an_empty_image) {
    std::vector<uint8_t> src = make_source(2, 2, 1);
    wm_image* img = new_image(-5, 3, src.data(), 2, 2, IMAGE_FLAG_CLEAN, nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->xsize, 0);
    EXPECT_EQ(kmem_get_size(img->data), 0u);
    remove_image(img);
}

TEST_F(Image, borrowed_pixels_are_kept_and_left_alone) {
    uint8_t* pixels = (uint8_t*)kmem_new(64, "test");
    memset(pixels, 7, 64);
    uint64_t with_pixels = kmem_get_usage();
    // The source sizes are ignored: the pointer is taken as the image's pixels.
    wm_image* img = new_image(8, 8, pixels, 1, 1, IMAGE_FLAG_BORROWED | IMAGE_FLAG_CLEAN, nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->data, pixels);
    EXPECT_EQ(pixels[63], 7);  // CLEAN does not touch borrowed pixels
    EXPECT_EQ(resize_image(img, 0, 16, 16), nullptr);
    EXPECT_EQ(img->data, pixels);
    EXPECT_EQ(img->xsize, 8);
    remove_image(img);
    EXPECT_EQ(kmem_get_usage(), with_pixels);
    EXPECT_EQ(kmem_get_size(pixels), 64u);
    kmem_free(pixels);
}

TEST_F(Image, resize_keeps_the_corner_and_resets_colours) {
    struct Row {
        const char* name;
        int w, h, nw, nh;
        uint32_t flags;
    } rows[] = {
        {"atlas doubles its height", 4, 2, 4, 4, IMAGE_FLAG_ALPHA | IMAGE_FLAG_CLEAN},
        {"grows both ways, RGB", 3, 2, 5, 4, IMAGE_FLAG_RGB | IMAGE_FLAG_CLEAN},
        {"shrinks", 6, 5, 2, 3, IMAGE_FLAG_CLEAN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int ps = (r.flags & IMAGE_FLAG_RGB) ? 4 : 1;
        std::vector<uint8_t> src = make_source(r.w, r.h, ps);
        int owner = 0;
        wm_image* img = new_image(r.w, r.h, src.data(), r.w, r.h, r.flags, &owner);
        ASSERT_NE(img, nullptr);
        img->color = 0x123456;
        img->backcolor = 0x654321;
        img->opacity = 9;
        wm_image* big = resize_image(img, 0, r.nw, r.nh);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->xsize, r.nw);
        EXPECT_EQ(big->ysize, r.nh);
        EXPECT_EQ(big->flags, r.flags);
        EXPECT_EQ(big->user_data, &owner);
        EXPECT_EQ(big->color, 0xFFFFFFu);
        EXPECT_EQ(big->backcolor, 0xFFFFFFu);
        EXPECT_EQ(big->opacity, 255);
        expect_corner_copy(big, r.w, r.h);  // the old pixels read with the old row length
        remove_image(big);
    }
}

TEST_F(Image, resize_refuses_null_and_pixelless_images) {
    EXPECT_EQ(resize_image(nullptr, 0, 4, 4), nullptr);
    wm_image* img = new_image(4, 4, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(img, nullptr);
    kmem_free(img->data);
    img->data = nullptr;
    EXPECT_EQ(resize_image(img, 0, 8, 8), nullptr);
    remove_image(img);
}

// The allocator refuses step by step more: a missing record gives NULL, missing pixels an
// image without pixels, and nothing leaks at any step.
TEST_F(Image, new_image_under_failing_allocations) {
    std::vector<uint8_t> src = make_source(2, 2, 1);
    bool saw_pixelless = false;
    for (uint64_t extra = 1;; extra += 16) {  // a limit of 0 would mean none
        SCOPED_TRACE(extra);
        kmem_set_test_limit(usage0 + extra);
        wm_image* img = new_image(32, 32, src.data(), 2, 2, IMAGE_FLAG_CLEAN, nullptr);
        kmem_set_test_limit(0);
        if (img && img->data) {
            expect_corner_copy(img, 2, 2);
            remove_image(img);
            break;
        }
        if (img) {
            saw_pixelless = true;
            EXPECT_EQ(img->xsize, 32);
        }
        remove_image(img);
        EXPECT_EQ(kmem_get_usage(), usage0);
        ASSERT_LT(extra, 4096u);
    }
    EXPECT_TRUE(saw_pixelless);
}

// A resize whose new pixels cannot be had used to free the old image and hand back one
// without pixels; the caller's image now stays whole.
TEST_F(Image, failed_resize_keeps_the_old_image) {
    std::vector<uint8_t> src = make_source(16, 16, 1);
    wm_image* img = new_image(16, 16, src.data(), 16, 16, IMAGE_FLAG_ALPHA | IMAGE_FLAG_CLEAN, nullptr);
    ASSERT_NE(img, nullptr);
    uint64_t with_img = kmem_get_usage();
    for (uint64_t extra = 0;; extra += 64) {
        SCOPED_TRACE(extra);
        kmem_set_test_limit(with_img + extra);
        wm_image* big = resize_image(img, 0, 16, 32);
        kmem_set_test_limit(0);
        if (big) {
            ASSERT_NE(big->data, nullptr);
            EXPECT_LT(extra, 16u * 16u + 4096u);  // the old pixels are freed only afterwards
            img = big;
            break;
        }
        EXPECT_EQ(kmem_get_usage(), with_img);
        EXPECT_EQ(memcmp(img->data, src.data(), src.size()), 0);
        EXPECT_EQ(img->ysize, 16);
        ASSERT_LT(extra, 8192u);
    }
    EXPECT_EQ(img->ysize, 32);
    expect_corner_copy(img, 16, 16);
    remove_image(img);
}

}  // namespace
