// The asset programs' options as a host types them: a single-valued option given twice is
// refused by name before any work, where its last value used to win.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace tools_tool_options_test {

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code = -1;
    std::string out, err;
};

std::string read_all(int fd) {
    std::string text;
    for (;;) {
        std::uint8_t buf[4096];
        auto n = platform::read_some(fd, buf);
        if (!n || *n == 0) return text;
        text.append(reinterpret_cast<const char*>(buf), *n);
    }
}

// Runs the tool in `dir` to its end; its few lines fit the pipes, so they are read after it.
ToolRun run_tool(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args) {
    platform::SpawnOptions so;
    so.stdout_mode = platform::Stdio::Pipe;
    so.stderr_mode = platform::Stdio::Pipe;
    so.working_dir = dir;
    ToolRun r;
    auto child = platform::ChildProcess::spawn(program, args, so);
    if (!child) {
        r.err = child.error().message;
        return r;
    }
    auto status = child->wait();
    r.out = read_all(child->stdout_fd());
    r.err = read_all(child->stderr_fd());
    if (status && status->kind == platform::ExitStatus::Kind::Exited) r.code = status->code;
    return r;
}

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
