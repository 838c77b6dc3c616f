#pragma once
// A fresh folder of the test's own, unique to this process and removed once the test passes,
// and whole-file reads for checking what was written there.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace updater::test_support {

inline std::filesystem::path scratch(std::string_view name) {
    return test_scratch::fresh_folder(TZN_TEST_SCRATCH, name);
}

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace updater::test_support
