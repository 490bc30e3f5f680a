// tests/modules/control/gpio_test.cpp: the GPIO module through a real net against a GPIO tree made
// here (export, unexport, gpio<N>/direction and gpio<N>/value as the kernel shows them): the
// output pin following the input's level, the input pin's level as output and notes on its
// edges, pins shared by two modules, pin 256, pin numbers from a damaged project, a missing
// tree (silent, logged once); extreme controller values.
#include <filesystem>

#include "base/klog.h"
#include "engine/brenix_engine.h"
#include "modules/control/gpio.h"
#include "modules/control/gpio_sysfs.h"
#include "modules/module_kit.h"

namespace {

class gpio_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        // The log goes to a file so that the missing-tree test can count its messages.
        klog_global_init("1:/gpio_test_log.txt");
    }
    void TearDown() override {
        // The root goes back to nullptr after the last test, so no test's tree outlives the run.
        gpio_sysfs_set_root(nullptr);
        test_close_log();
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new gpio_env);

// A GPIO tree with the given pins' folders, used as the root while it lives.
struct gpio_tree {
    std::string root;
    explicit gpio_tree(std::initializer_list<int> pins) {
        // Each pin folder starts as an input at level 0, so the tests can see the module rewrite
        // these files.
        root = test_make_dir("gpio");
        test_write_file(root + "/export", "");
        test_write_file(root + "/unexport", "");
        for (int p : pins) {
            std::filesystem::create_directories(root + "/gpio" + std::to_string(p));
            test_write_file(file(p, "direction"), "in\n");
            test_write_file(file(p, "value"), "0\n");
        }
        // Module file access goes under this root until the destructor resets it.
        gpio_sysfs_set_root(root.c_str());
    }
    ~gpio_tree() { gpio_sysfs_set_root(nullptr); }
    std::string file(int pin, const char* name) const {
        return root + "/gpio" + std::to_string(pin) + "/" + name;
    }
    std::string read(const std::string& rel) const { return test_read_file(root + "/" + rel); }
    void set_level(int pin, int level) const { test_write_file(file(pin, "value"), level ? "1\n" : "0\n"); }
    // forget empties a control file, so a later read shows only what was written after it.
    void forget(const char* rel) const { test_write_file(root + "/" + rel, ""); }
};

std::vector<std::string> all_files(const std::string& root) {
    std::vector<std::string> v;
    // The listing is sorted so that two listings compare equal whatever order the iterator walks
    // in.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(gpio, output_pin_follows_the_input_level) {
    gpio_tree tree({5});
    {
        module_kit kit(msynth_gpio);
        kit.set_ctl(GPIO_OUT_PIN, 5);
        kit.set_ctl(GPIO_OUT, 1);
        // Threshold 50 lies between 0.2 and 0.7 of full scale. The sample of -0.7 turns the pin
        // on, so the level is judged by magnitude, and a steady 0.4 then turns it off.
        kit.set_ctl(GPIO_OUT_THRESHOLD, 50);
        std::vector<float> in(256, 0.2f);
        in[100] = -0.7f;  // one frame past the threshold is enough
        kit.play(in);
        kit.render(256);
        EXPECT_EQ(tree.read("export"), "5\n");
        EXPECT_EQ(test_read_file(tree.file(5, "direction")), "out\n") << "written at the first use";
        EXPECT_EQ(test_read_file(tree.file(5, "value")), "1\n");
        // gpio_pin_dir and gpio_pin_locks are process-wide per-pin tables, and the lock count is
        // the number of modules using the pin.
        EXPECT_EQ(gpio_pin_dir[5], GPIO_DIR_OUT);
        kit.play(kit_constant(0.4f, 256));
        kit.render(256);
        EXPECT_EQ(test_read_file(tree.file(5, "value")), "0\n");
        kit.render(256);
        EXPECT_EQ(test_read_file(tree.file(5, "value")), "0\n") << "silence is below any threshold";
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING) << "In off: no output";
        EXPECT_EQ(gpio_pin_locks[5], 1);
    }
    // The kit is destroyed at the end of the inner block, which is what unexports the pin.
    EXPECT_EQ(tree.read("unexport"), "5\n") << "closing the module lets the pin go";
    EXPECT_EQ(gpio_pin_locks[5], 0);
    EXPECT_EQ(gpio_pin_dir[5], GPIO_DIR_NONE);
}

TEST(gpio, input_pin_gives_output_and_notes) {
    struct row {
        const char* name;
        int         note, amplitude;
        uint32_t    version;
        int32_t     pitch;
        float       level;
    } rows[] = {
        {"note 61 is note 60", 61, 100, KIT_VERSION, (121 - 61) * 256, 1.0f},
        {"amplitude 0: notes, no sound", 61, 0, KIT_VERSION, (121 - 61) * 256, 0.0f},
        {"half amplitude, no notes", 0, 50, KIT_VERSION, 0, 0.5f},
        {"older projects: no tuning by the module", 1, 100, 0x01090200, 120 * 256, 1.0f},
    };
    // The expected pitch is (121 − note) × 256: note 61 gives 60 × 256 = 15360, and note 1 gives
    // 120 × 256.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        gpio_tree tree({7});
        module_kit kit(msynth_gpio, 44100, r.version);
        // In the newer project version only, the module's own relnote 2 and finetune 10 lower its
        // notes by 2 × 256 + 10 = 522.
        kit.module()->relnote = 2;
        kit.module()->finetune = 10;
        std::vector<kit_event> got;
        kit.add_receiver(&got, 5, 0);
        kit.set_ctl(GPIO_IN_PIN, 7);
        kit.set_ctl(GPIO_IN, 1);
        kit.set_ctl(GPIO_IN_NOTE, r.note);
        kit.set_ctl(GPIO_IN_AMPLITUDE, r.amplitude);
        kit.render(512);
        EXPECT_EQ(test_read_file(tree.file(7, "direction")), "in\n");
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
        tree.set_level(7, 1);
        // The level is raised before this render, so the note-on is expected at frame 512, the
        // first frame of that render.
        kit.render(256 * 4);  // held down: one note on
        EXPECT_EQ(kit.last_answer(), r.level > 0 ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING);
        EXPECT_EQ(kit.out[0][1000], r.level);
        tree.set_level(7, 0);
        kit.render(256 * 3);  // released: one note off
        EXPECT_EQ(kit.out[0][1600], 0.0f);
        if (r.note == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 2u);
        int32_t tuned = r.version > 0x010902FF ? r.pitch - (2 * 256 + 10) : r.pitch;
        EXPECT_EQ(got[0].command, MSYNTH_CMD_NOTE_ON);
        EXPECT_EQ(got[0].frame, 512);
        EXPECT_EQ(got[0].pitch, tuned) << "the receiver's own tuning is not taken off";
        EXPECT_EQ(got[0].velocity, 256);
        // The id has 0xFFFE in its upper half and the module's index in its lower bits.
        EXPECT_EQ((uint32_t)got[0].id, 0xFFFE0000u | (uint32_t)kit.mod);
        EXPECT_EQ(got[1].command, MSYNTH_CMD_NOTE_OFF);
        // The level falls after 1024 held frames, so the note-off comes at 512 + 1024.
        EXPECT_EQ(got[1].frame, 512 + 1024);
    }
}

TEST(gpio, notes_follow_the_host_engines_pitch_offset) {
    gpio_tree tree({7});
    module_kit kit(msynth_gpio);
    // calloc zeroes every other field of the host. Only the pitch offset of -768 is expected to
    // shift note 61 from 60 × 256.
    brenix_engine* host = (brenix_engine*)calloc(1, sizeof(brenix_engine));
    host->pitch_offset = -768;
    kit.net->host = host;
    std::vector<kit_event> got;
    kit.add_receiver(&got);
    kit.set_ctl(GPIO_IN_PIN, 7);
    kit.set_ctl(GPIO_IN, 1);
    kit.set_ctl(GPIO_IN_NOTE, 61);
    tree.set_level(7, 1);
    kit.render(256);
    // The host pointer is cleared before free so that the net keeps no pointer to freed memory.
    kit.net->host = nullptr;
    free(host);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pitch, 60 * 256 - 768);
}

TEST(gpio, pin_shared_by_two_modules) {
    gpio_tree tree({9});
    module_kit kit(msynth_gpio);
    int second = kit.add(msynth_gpio);
    // The second module gets its own chain, from the probe through it into the Output (module 0).
    kit.link(kit.probe, second);
    kit.link(second, 0);
    for (int m : {kit.mod, second}) {
        kit.set_ctl(GPIO_OUT_PIN, 9, m);
        kit.set_ctl(GPIO_OUT, 1, m);
    }
    kit.render(256);
    EXPECT_EQ(tree.read("export"), "9\n");
    // Both modules hold the pin, yet it was exported once.
    EXPECT_EQ(gpio_pin_locks[9], 2);
    // export is emptied so that the next read shows whether it was written again.
    tree.forget("export");
    kit.set_ctl(GPIO_OUT, 0);
    kit.render(256);
    EXPECT_EQ(tree.read("unexport"), "") << "still used by the second module";
    kit.set_ctl(GPIO_OUT, 1);
    kit.render(256);
    EXPECT_EQ(tree.read("export"), "") << "exported once";
    kit.set_ctl(GPIO_OUT_PIN, 256);  // the first module moves to no pin
    kit.set_ctl(GPIO_OUT, 0, second);
    kit.render(256);
    EXPECT_EQ(tree.read("unexport"), "9\n") << "the last one lets it go";
    EXPECT_EQ(gpio_pin_locks[9], 0);
}

// Pin 256 means none; numbers a damaged project holds never reach a file name.
TEST(gpio, pins_outside_0_to_255_touch_no_file) {
    gpio_tree tree({0});
    std::vector<std::string> before = all_files(tree.root);
    int32_t pins[] = {256, -1, -7, 1000, INT32_MIN, INT32_MAX};
    for (int32_t pin : pins) {
        SCOPED_TRACE(pin);
        module_kit kit(msynth_gpio);
        gpio_data* d = kit.data<gpio_data>();
        d->ctl[GPIO_OUT_PIN] = pin;  // as loaded, not through the controller's range
        d->ctl[GPIO_IN_PIN] = pin;
        d->ctl[GPIO_OUT] = 1;
        d->ctl[GPIO_IN] = 1;
        kit.play(kit_constant(0.9f, 256));
        kit.render(512);
        EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    }
    // The tree must look exactly as it did before any of the pins were tried.
    EXPECT_EQ(all_files(tree.root), before);
    EXPECT_EQ(tree.read("export"), "");
    EXPECT_EQ(test_read_file(tree.file(0, "value")), "0\n");
}

TEST(gpio, missing_tree_is_silent_and_logged_once) {
    std::string root = test_make_dir("gpio_absent") + "/none";
    gpio_sysfs_set_root(root.c_str());
    // The log accumulates across tests, so only the messages added after this count are compared.
    int before = test_count_of(test_log_text(), "no GPIO files");
    {
        module_kit kit(msynth_gpio);
        kit.set_ctl(GPIO_OUT_PIN, 3);
        kit.set_ctl(GPIO_OUT, 1);
        kit.set_ctl(GPIO_IN_PIN, 4);
        kit.set_ctl(GPIO_IN, 1);
        kit.set_ctl(GPIO_IN_NOTE, 50);
        kit.play(kit_constant(0.9f, 44100));
        kit.render(44100);
        // Every answer over a full second of signal must be nothing.
        for (int64_t a : kit.answers) ASSERT_EQ(a, MSYNTH_RENDER_NOTHING);
    }
    EXPECT_EQ(test_count_of(test_log_text(), "no GPIO files") - before, 1);
    // No gpio_tree owns this root, so the test resets it itself.
    gpio_sysfs_set_root(nullptr);
}

TEST(gpio, direction_stays_requested_until_written) {
    // The tree has export and unexport but no pin folders, so pin 11's files do not exist at
    // first.
    gpio_tree tree({});
    module_kit kit(msynth_gpio);
    kit.set_ctl(GPIO_OUT_PIN, 11);
    kit.set_ctl(GPIO_OUT, 1);
    kit.render(256);
    EXPECT_EQ(gpio_pin_dir[11], GPIO_DIR_OUT_REQUESTED) << "the kernel has not made the pin's folder";
    std::filesystem::create_directories(tree.root + "/gpio11");
    test_write_file(tree.file(11, "direction"), "in\n");
    test_write_file(tree.file(11, "value"), "0\n");
    kit.render(256);
    EXPECT_EQ(gpio_pin_dir[11], GPIO_DIR_OUT);
    EXPECT_EQ(test_read_file(tree.file(11, "direction")), "out\n");
}

TEST(gpio, extreme_controller_values) {
    // Pins 0, 1 and 255 have folders, so extreme values that land on them find real files.
    gpio_tree tree({0, 1, 255});
    kit_extremes(msynth_gpio, 44100);
}
