#pragma once
// Every test of the binary that includes this keeps its data folder in the
// build's scratch folder: a test that saves the default settings, and the
// clients it starts, never write to the data home of the person running it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_paths.hpp"

namespace client::testing {

class ScratchDataHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_ = std::filesystem::path(TZN_TEST_SCRATCH) / ("data-home-" + std::to_string(::getpid()));
};

inline ::testing::Environment* const scratch_data_home = ::testing::AddGlobalTestEnvironment(new ScratchDataHome);

}  // namespace client::testing
