// tests/modules/control/metamodule_test_env.h: the environment of the MetaModule tests: the
// engine's services (file_test_env), and the noise table a synth makes on its first use and
// keeps for the process, made first so that the tests' leak checks see only what nets hold.
#pragma once
#include "engine/file_test_support.h"
#include "msynth/msynth_dsp.h"

class metamodule_test_env : public file_test_env {
public:
    explicit metamodule_test_env(const char* log) : file_test_env(log) {}
    void SetUp() override {
        file_test_env::SetUp();
        msynth_get_noise_table();
    }
};
