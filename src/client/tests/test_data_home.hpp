#pragma once
// Every test of the binary that includes this keeps its data folder in the
// build's scratch folder: a test that saves the default settings, and the
// clients it starts, never write to the data home of the person running it.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace client::testing {

class ScratchDataHome : public ::testing::Environment {
public:
    void SetUp() override {
        // Named once the flags are read, so a death test's child shares its parent's folder;
        // removed after the program passes, kept after a failure.
        dir_ = test_scratch::own_folder(TZN_TEST_SCRATCH, "data-home");
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }

private:
    std::filesystem::path dir_;
};

inline ::testing::Environment* const scratch_data_home = ::testing::AddGlobalTestEnvironment(new ScratchDataHome);

}  // namespace client::testing
