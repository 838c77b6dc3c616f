// The shader include writer as a developer runs it: its help, its one argument, and the include
// it writes or the reason it cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/materials/block_face_constants.hpp"
#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace tools_shader_constants_test {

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
ToolRun run_tool(const fs::path& dir, const std::vector<std::string>& args) {
    platform::SpawnOptions so;
    so.stdout_mode = platform::Stdio::Pipe;
    so.stderr_mode = platform::Stdio::Pipe;
    so.working_dir = dir;
    ToolRun r;
    auto child = platform::ChildProcess::spawn(TZN_SHADER_CONSTANTS_BIN, args, so);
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

TEST(ShaderConstants, HelpAndBadArgumentsWriteNothing) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "shader-constants-args");
    fs::remove_all(dir);
    fs::create_directories(dir / "--help" / "common");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string said;  // on stdout for 0, else on stderr
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: shader_constants SHADER_DIR"},
        {{"-h"}, 0, "usage: shader_constants SHADER_DIR"},
        {{}, 2, "expected one argument, the shader folder"},
        {{"a", "b"}, 2, "expected one argument, the shader folder"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(dir, c.args);
        const std::string named = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.code, c.code) << named << ": " << r.err;
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.said), std::string::npos) << named << ": " << r.out << r.err;
    }
    // A folder that happens to be named like the option is not written into.
    EXPECT_TRUE(fs::is_empty(dir / "--help" / "common"));
}

TEST(ShaderConstants, WritesTheIncludeWholeOrSaysWhyNot) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "shader-constants-write");
    fs::remove_all(dir);
    fs::create_directories(dir / "shaders" / "common");
    ASSERT_TRUE(platform::atomic_write(dir / "shaders" / "common" / "block_face_constants.glsl", std::string("stale"),
                                       platform::Durability::Fast));
    const ToolRun made = run_tool(dir, {"shaders"});
    ASSERT_EQ(made.code, 0) << made.err;
    auto text = platform::read_file(dir / "shaders" / "common" / "block_face_constants.glsl", 1 << 20);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, client::materials::block_face_constants_glsl());

    // A shader folder without its common/ is named with the reason.
    fs::create_directories(dir / "bare");
    const ToolRun refused = run_tool(dir, {"bare"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot write bare/common/block_face_constants.glsl: "), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(dir / "bare"));
}

}  // namespace

}  // namespace tools_shader_constants_test
