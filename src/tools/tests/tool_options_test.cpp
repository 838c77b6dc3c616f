// The asset programs' options as a host types them: a single-valued option given twice is
// refused by name before any work, where its last value used to win.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"
#include "tools/tests/tool_run.hpp"

namespace tools_tool_options_test {

namespace {

namespace fs = std::filesystem;

using tool_run::ToolRun;
using tool_run::run_tool;

TEST(ToolOptions, ASingleValuedOptionGivenTwiceIsRefused) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "tool-options-twice");
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        fs::path program;
        std::vector<std::string> args;
        std::string said;
    };
    // The families and roots named do not exist, so a run that got past its options ends at once.
    const Case cases[] = {
        {TZN_ASSET_GEN_BIN, {"--out", "a", "--out", "b", "--family", "none"}, "asset_gen: --out given twice"},
        {TZN_ASSET_GEN_BIN, {"--workers", "1", "--out", "a", "--workers", "2", "--family", "none"},
         "asset_gen: --workers given twice"},
        {TZN_BAKE_BIN, {"--root", "a", "--root", "b"}, "bake_block_materials: --root given twice"},
        {TZN_BAKE_BIN, {"--workers", "1", "--root", "a", "--workers", "2"}, "bake_block_materials: --workers given twice"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(c.program, dir, c.args);
        EXPECT_EQ(r.code, 2) << c.said << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // --family stays repeatable.
    const ToolRun families = run_tool(TZN_ASSET_GEN_BIN, dir, {"--out", "a", "--family", "ui", "--family", "none"});
    EXPECT_EQ(families.code, 1) << families.err;
    EXPECT_NE(families.err.find("unknown asset family none"), std::string::npos) << families.err;
}

}  // namespace

}  // namespace tools_tool_options_test
