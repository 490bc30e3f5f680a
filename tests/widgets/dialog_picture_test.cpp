// tests/widgets/dialog_picture_test.cpp: dialogs drawn at the size a user sees them (SDL's
// offscreen video driver, a 1024 x 640 window), saved as PNGs in the test's folder: a plain
// dialog, a blinking question half-way through its blink, and an item dialog with numbers, a
// slider, a text, a label, a popup and checkboxes in a row. Checked where a picture can be.
#include "held_clock.h"
#include "widgets/dialog.h"
#include "widgets/dialog_item.h"
#include "widgets/panel_support.h"
#include "widgets/widget.h"

namespace {

class picture_env : public test_log_env {
public:
    picture_env() : test_log_env("1:/dialog_picture_log.txt") {}
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        test_log_env::SetUp();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new picture_env);

struct picture_run : panel_run {
    picture_run() : panel_run("softrender 1\nwidth 1024\nheight 640\n", 0, 0) {
        if (result == 0) panel->color = wm->color1;
    }
    // The dialog drawn over the panel and saved; the dialog window.
    wm_window* show(wm_window* frame, const char* png) {
        EXPECT_NE(frame, nullptr);
        if (!frame) return nullptr;
        recalc_regions(get());
        draw();
        EXPECT_TRUE(save_screen_png(get(), png));
        return frame->children[0];
    }
};

}  // namespace

TEST(dialog_picture, plain_dialog) {
    picture_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* win = r.show(dialog_open("Save project", "The project has changed since it was saved.\nSave it before closing?",
                                        "Save;Don't save;Cancel", 0, r.get()),
                            "dialog_plain.png");
    ASSERT_NE(win, nullptr);
    EXPECT_GT(r.count(win, r->color3, 0, 0, win->xsize, win->ysize / 2), 0) << "the text";
    EXPECT_GT(r.count(win, r->dialog_color, 0, 0, win->xsize, win->ysize), win->xsize * win->ysize / 3);
}

TEST(dialog_picture, blinking_question) {
    picture_run r;
    ASSERT_EQ(r.result, 0);
    wm_window* frame = dialog_open(nullptr, "!Overwrite?\nset.brenix", "Yes;No", 0, r.get());
    ASSERT_NE(frame, nullptr);
    dialog_data* d = (dialog_data*)frame->children[0]->data;
    held_clock   clock;
    d->blink_start = ktime_get_ms() - 1000;  // the brightest point of the blink
    dialog_blink_timer(d, nullptr, r.get());
    wm_window* win = r.show(frame, "dialog_blink.png");
    uint32_t   mixed = widget_mix(r->color2, r->dialog_color, 127);
    EXPECT_GT(r.count(win, mixed, 0, 0, win->xsize, win->ysize), win->xsize * win->ysize / 3);
    EXPECT_EQ(r.pixel(d->buttons[1], 1, 1), widget_mix(r->color2, r->button_color, 127));
}

TEST(dialog_picture, item_dialog) {
    picture_run r;
    ASSERT_EQ(r.result, 0);
    char        name[] = "Take 3";
    dialog_item items[] = {
        {DIALOG_ITEM_LABEL, 0, 0, 0, 0, (char*)"Sample rate and start (hex):", nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_NUM, 1, 192000, 44100, 0, nullptr, nullptr, 0, 1 << 1, nullptr},
        {DIALOG_ITEM_NUM_HEX, 0, 0xFFFF, 0x1F40, 0, nullptr, nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_SLIDER, -100, 100, 25, 0, (char*)"Pan", nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_TXT, 0, 0, 0, 0, name, nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_POPUP, 0, 3, 1, 0, (char*)"Sample type", "32bit (floating point)\n16bit\n8bit\n8bit (unsigned)", 0, 0, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 1, 0, (char*)"Loop", nullptr, 0, 2 << 1, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 0, 0, (char*)"Normalize", nullptr, 0, 0, nullptr},
        {DIALOG_ITEM_CHECKBOX, 0, 1, 1, 0, (char*)"Stereo", nullptr, 0, 0, nullptr},
        {},
    };
    r->opt_dialog_items = items;
    wm_window* win = r.show(dialog_open("New sample", nullptr, "OK;Cancel", 0, r.get()), "dialog_items.png");
    ASSERT_NE(win, nullptr);
    for (int i = 1; i < 9; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(items[i].win, nullptr);
        EXPECT_GT(r.count(items[i].win, r->color3, 0, 0, items[i].win->xsize, items[i].win->ysize), 0) << "a caption or value shows";
    }
    wm_window* label = items[0].win;
    EXPECT_LT(r.count(label, r->dialog_color, 0, 0, label->xsize, label->ysize), label->xsize * label->ysize) << "its text";
    kmem_free(items[4].str_value);
}
