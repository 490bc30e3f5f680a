// tests/widgets/fdialog_support.h: what the file dialog tests share: a temporary tree of
// their own as the work folder ("1:/") and the configuration folder ("2:/"), files made in
// it, the properties file of a dialog written by hand, and the open dialog's record.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/kfs.h"
#include "base/kmem.h"
#include "test_support.h"
#include "widgets/fdialog.h"
#include "wm/wm_window.h"

// Made before the window manager (whose profile lives in the work folder): the process works
// in tree/work and configures in tree/config until it is destroyed.
struct fdialog_tree {
    std::string old_cwd, old_xdg, base;
    std::string work;  // real, ending with "/"
    std::string conf;  // the configuration folder the file layer made, ending with "/"

    explicit fdialog_tree(const std::string& name) {
        old_cwd = std::filesystem::current_path().string();
        const char* xdg = getenv("XDG_CONFIG_HOME");
        old_xdg = xdg ? xdg : "";
        base = test_make_dir("tree_" + name);
        std::filesystem::create_directories(base + "/work");
        std::filesystem::create_directories(base + "/config");
        EXPECT_EQ(chdir((base + "/work").c_str()), 0);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        kfs_global_deinit();
        kfs_global_init();
        work = kfs_get_work_path();
        conf = kfs_get_conf_path();
    }
    ~fdialog_tree() {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        if (old_xdg.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
        kfs_global_deinit();
        kfs_global_init();
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    // A file below the work folder with these bytes (its folders made); its real path.
    std::string file(const std::string& rel, const std::string& bytes = "") {
        std::string path = work + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(test_write_file(path, bytes));
        return path;
    }
    std::string dir(const std::string& rel) {
        std::filesystem::create_directories(work + rel);
        return work + rel;
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(work + rel); }
    // The properties file of id naming the folder rel below the work folder and a line, as
    // the dialog writes it on a one-disk system.
    void props(const std::string& id, const std::string& rel, int32_t line) {
        std::string folder = (work + rel).substr(1);  // below the disk "/"
        std::string bytes = std::string("/\0/\0", 4) + folder + std::string(1, '\0');
        for (int i = 0; i < 4; i++) bytes += (char)((uint32_t)line >> (8 * i));
        EXPECT_TRUE(test_write_file(conf + id, bytes));
    }
};

// The record of the file dialog that is open, or null.
inline fdialog_data* fd_of(window_manager* wm) {
    wm_window* w = wm->root ? find_window_by_handler(wm->root, fdialog_handler) : nullptr;
    return w ? (fdialog_data*)w->data : nullptr;
}
