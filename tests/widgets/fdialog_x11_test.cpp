// tests/widgets/fdialog_x11_test.cpp: the file dialog on a real X server (the test's own Xvfb),
// the user's part played by xdotool through the SDL device: folders walked with keys and a
// double click, a name typed and completed by Enter, a copy and paste from the right-click
// Edit menu, OK; then the dialog again with its recent panel and an open preview. The dialog
// is saved as PNGs (with its menu, plain, with recent panel and preview) in the test's folder.
#include "base/kprofile.h"
#include "widgets/fdialog_support.h"
#include "widgets/list.h"
#include "widgets/panel_support.h"
#include "widgets/popup.h"
#include "widgets/text.h"
#include "widgets/x11_run_support.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new widget_x11_env("1:/fdialog_x11_log.txt"));

// Index of the listing's item named text (a file's size tail left out), -1 when none.
int row_of(fdialog_data* d, const std::string& text) {
    klist_data* k = list_get_items(d->file_list);
    for (uint32_t i = 0; k && i < klist_get_items_num(k); i++) {
        std::string item = klist_get_item(i, k);
        if (item.substr(0, item.find('\t')) == text) return (int)i;
    }
    return -1;
}

std::string folder(const fdialog_tree& t, fdialog_data* d) {
    std::string dir = d->dirs[d->disk] ? d->dirs[d->disk] : "";
    return dir.substr(std::min(dir.size(), t.work.size() - 1));
}

// A caller's preview: a label naming the file selected, 3 control sizes tall.
int label_preview(fdialog_preview_event* e, window_manager* wm) {
    wm_window** label = (wm_window**)e->user_data;
    if (e->type == FDIALOG_PREVIEW_OPEN) {
        if (e->win->ysize == 0) e->win->ysize = (int16_t)(3 * wm->control_size);
        *label = new_window("Preview: choose a file", 0, 0, 400, wm->control_size, e->win->color, e->win, label_handler, wm);
        set_window_controller(*label, 2, wm, WCTL_PERCENT, 100, WCTL_END);
        show_window(*label);
    } else if (e->type == FDIALOG_PREVIEW_FILE) {
        (*label)->name = "Preview: a file is selected";
    } else {
        remove_window(*label, wm);
        e->win->ysize = 0;
    }
    return 1;
}

}  // namespace

TEST(fdialog_x11, walk_type_edit_menu_and_ok) {
    fdialog_tree t("x11");
    t.file("songs/drums/kick.wav", std::string(3000, 'k'));
    t.file("songs/drums/snare.wav", std::string(900, 's'));
    t.file("songs/bass.wav", std::string(70000, 'b'));
    t.file("songs/pad.wav", std::string(1 << 20, 'p'));
    t.file("songs/notes.txt", "n");
    t.file("intro.wav", "i");
    t.props(".fdx11", "", -1);
    x_run r("File dialog test", 800, 600);
    ASSERT_EQ(r.result, 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    auto fd = [&r] { return fd_of(r.get()); };
    auto menu = [&r]() -> wm_window* {
        wm_window* m = find_window_by_handler(r.get()->root, popup_menu_handler);
        return m && m->visible ? m : nullptr;
    };
    // The menu's item n (under its title row).
    auto click_item = [&](int n) {
        wm_window* m = menu();
        int ih = r.get()->list_item_ysize;
        r.click_at(m->screen_x + 8, m->screen_y + 2 + ih + n * ih + ih / 2);
    };
    std::vector<std::string> seen;
    r.steps = {
        [&](window_manager*) {
            if (!fd()) return false;
            r.keys({"Down", "Return"});  // "songs", the first line
            return true;
        },
        [&](window_manager*) {
            seen.push_back(folder(t, fd()));
            r.click_row(fd()->file_list, row_of(fd(), "drums"), 1, 2);
            return true;
        },
        [&](window_manager*) {
            seen.push_back(folder(t, fd()));
            r.keys({"BackSpace"});
            return true;
        },
        [&](window_manager*) {
            seen.push_back(folder(t, fd()));
            r.click_row(fd()->file_list, row_of(fd(), "bass.wav"), 3);
            return true;
        },
        [&](window_manager*) {
            if (!menu()) return false;
            EXPECT_TRUE(save_screen_png(r.get(), t.old_cwd + "/fdialog_menu.png"));
            click_item(3);  // Copy
            return true;
        },
        [&](window_manager*) {
            // Right after the first, this right click on the same row would be a double click,
            // which chooses the file and ends the dialog.
            if (menu() || !r.past_double_click(fd()->file_list)) return false;
            r.click_row(fd()->file_list, row_of(fd(), "bass.wav"), 3);
            return true;
        },
        [&](window_manager*) {
            if (!menu()) return false;
            click_item(4);  // Paste
            return true;
        },
        [&](window_manager*) {
            if (menu() || row_of(fd(), "bass_.wav") < 0) return false;
            r.click(fd()->name_field);
            return true;
        },
        [&](window_manager*) {
            r.xdotool({{"windowfocus", "--sync", "WIN"}, {"key", "End"}, {"key", "--repeat", "12", "--delay", "20", "BackSpace"}, {"type", "--delay", "30", "loop"}, {"key", "Return"}});
            return true;
        },
        [&](window_manager* wm) {
            if (std::string(text_get_text(fd()->name_field, wm)) != "loop.wav") return false;
            draw_window(wm->root, wm);
            EXPECT_TRUE(save_screen_png(wm, t.old_cwd + "/fdialog.png"));
            r.click(fd()->ok_button);
            return true;
        },
    };
    const char* path = fdialog("Save sample", "wav", ".fdx11", nullptr, 0, r.get());
    EXPECT_EQ(r.next, r.steps.size());
    EXPECT_EQ(seen, (std::vector<std::string>{"songs/", "songs/drums/", "songs/"}));
    EXPECT_EQ(test_read_file(t.work + "songs/bass_.wav"), std::string(70000, 'b'));
    EXPECT_EQ(path ? std::string(path) : "(null)", t.work + "songs/loop.wav");

    // Again, with the recent file and folder on the left and the caller's preview on top.
    wm_window* label = nullptr;
    kprofile_set_int_value("fpreview", 1, nullptr);
    r.next = 0;
    r.steps = {
        [&](window_manager*) {
            if (!fd()) return false;
            EXPECT_TRUE(fd()->recent_shown);
            EXPECT_TRUE(fd()->preview_open);
            r.keys({"Down", "Down"});
            return true;
        },
        [&](window_manager* wm) {
            if (std::string(label->name) != "Preview: a file is selected") return false;
            draw_window(wm->root, wm);
            EXPECT_TRUE(save_screen_png(wm, t.old_cwd + "/fdialog_recent_preview.png"));
            r.keys({"Escape"});
            return true;
        },
    };
    r.get()->opt_fdialog_preview_caption = "Preview";
    r.get()->opt_fdialog_preview_handler = label_preview;
    r.get()->opt_fdialog_preview_data = &label;
    EXPECT_EQ(fdialog("Load sample", "wav", ".fdx11", nullptr, 0, r.get()), nullptr);
    EXPECT_EQ(r.next, r.steps.size());
}
