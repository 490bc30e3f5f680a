// tests/widgets/widgets_picture_test.cpp: buttons and text fields drawn at the size a user
// sees them (SDL's offscreen video driver, a 1280 x 800 window), saved as widgets.png in the
// test's folder and checked where a picture can be checked.
#include "widgets/button.h"
#include "widgets/text.h"
#include "widgets/widget.h"
#include "widgets/panel_support.h"

namespace {

class picture_env : public test_log_env {
public:
    picture_env() : test_log_env("1:/widgets_picture_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new picture_env);

}  // namespace

// A plain button, a pressed one, a value button with its menu, one with an image; a field
// with text and the cursor, a numeric one with "-" and "+", a read-only long text and an
// empty one.
TEST(widgets_picture, buttons_and_fields) {
    panel_run r("softrender 1\nwidth 1280\nheight 800\n", 0, 0);
    ASSERT_EQ(r.result, 0);
    window_manager* wm = r.get();
    ASSERT_FALSE(wm->flags & WM_FLAG_NOWINDOW);
    r.panel->color = wm->color1;
    int bh = wm->button_ysize, th = wm->text_ysize, s = wm->ui_space * 4, bw = wm->button_xsize + 20;
    auto button = [&](const char* name, int x, int y, int flags, int h) {
        wm->opt_button_flags = flags;
        return new_window(name, x, y, bw, h, wm->button_color, r.panel, button_handler, wm);
    };
    button("Play", s, s, 0, bh);
    wm_window* pressed = button("Stop", 2 * s + bw, s, 0, bh);
    wm_window* value = button("Mode", 3 * s + 2 * bw, s, BUTTON_FLAG_VALUE | BUTTON_FLAG_MENU_MARK, wm->item_button_ysize);
    button_set_menu(value, "Mono\nStereo\nSurround");
    button_set_menu_val(value, 1);
    wm_window* image = button("", 4 * s + 3 * bw, s, 0, bh);
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) px[y * 16 + x] = (x + y) % 8 < 4 ? 0xE04040 : 0x4040E0;
    wm_image* img = new_image(16, 16, px.data(), 16, 16, IMAGE_FLAG_RGB, wm);
    wm_image_scaled part = {img, 0, 0, 16 << 11, 16 << 11, bh - 8, bh - 8};
    button_set_images(image, &part, nullptr);

    int fy = 2 * s + wm->item_button_ysize, fw = 2 * bw;
    auto field = [&](const char* name, int x, int y, int mode, int min, int max, uint8_t misc) {
        wm->opt_text_mode = mode, wm->opt_text_min = min, wm->opt_text_max = max, wm->opt_misc_flags = misc;
        return new_window(name, x, y, fw, th, wm->text_background, r.panel, text_handler, wm);
    };
    wm_window* edited = field("name", s, fy, TEXT_MODE_TEXT, 0, 0, 0);
    wm_window* number = field("bpm", 2 * s + fw, fy, TEXT_MODE_DEC, 1, 999, 0);
    wm_window* ro = field("path", s, fy + th + s, TEXT_MODE_TEXT, 0, 0, MISC_OPT_TEXT_READONLY);
    wm_window* empty = field("empty", 2 * s + fw, fy + th + s, TEXT_MODE_TEXT, 0, 0, 0);
    text_set_value(number, 125, wm);
    text_set_text(ro, "/home/musician/projects/2024/live set/the very long name of a song.brenix", wm);
    r.layout();
    r.click(edited);
    r.type("Bass line");
    r.key(KEY_LEFT);
    r.key(KEY_LEFT);
    ((button_data*)pressed->data)->state = 0x3;  // held: a real press would take the field's focus
    r.draw();
    ASSERT_TRUE(save_screen_png(wm, "widgets.png"));

    EXPECT_EQ(r.pixel(pressed, 2, 2), widget_mix(wm->button_color, wm->color3, 216));
    EXPECT_GT(r.count(value, wm->color2, 0, value->ysize / 2, value->xsize, value->ysize / 2), 0);
    EXPECT_GT(r.count(image, 0xE04040, 0, 0, bw, bh), 0);
    EXPECT_GT(r.count(edited, widget_mix(wm->color3, wm->text_background, 128), 0, 0, fw, th), 0);
    EXPECT_TRUE(((text_data*)edited->data)->clear_button->visible);
    ASSERT_EQ(number->children_count, 2);
    EXPECT_GT(r.count(number->children[1], wm->color3, 0, 0, number->children[1]->xsize, th), 0);
    EXPECT_EQ(r.count(ro, wm->color3, fw - 1, 0, 1, th), 0);
    EXPECT_GT(r.count(ro, wm->color3, fw - 12, 0, 11, th), 0) << "the end of the path shows";
    EXPECT_GT(r.count(empty, wm->color3, 0, 0, fw / 4, th), 0) << "...";
    remove_image(img);
}
