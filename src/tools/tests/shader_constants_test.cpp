// The shader include writer as a developer runs it: its help, its one argument, and the include
// it writes or the reason it cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/materials/block_face_constants.hpp"
#include "platform/atomic_write.hpp"
#include "test_paths.hpp"
#include "tools/tests/tool_run.hpp"

namespace tools_shader_constants_test {

namespace {

namespace fs = std::filesystem;

using tool_run::ToolRun;
using tool_run::run_tool;

TEST(ShaderConstants, HelpAndBadArgumentsWriteNothing) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "shader-constants-args");
    fs::remove_all(dir);
    for (const char* named : {"--help", "--version", "-x", "."}) fs::create_directories(dir / named / "common");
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
        {{"--version"}, 2, "unknown option --version"},
        {{"-x"}, 2, "unknown option -x"},
        {{""}, 2, "the shader folder is empty"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(TZN_SHADER_CONSTANTS_BIN, dir, c.args);
        const std::string named = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.code, c.code) << named << ": " << r.err;
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.said), std::string::npos) << named << ": " << r.out << r.err;
    }
    // A folder that happens to be named like an option is not written into, nor the common/ of
    // the folder it runs in for an empty name.
    for (const char* named : {"--help", "--version", "-x", "."}) EXPECT_TRUE(fs::is_empty(dir / named / "common")) << named;
}

TEST(ShaderConstants, WritesTheIncludeWholeOrSaysWhyNot) {
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "shader-constants-write");
    fs::remove_all(dir);
    fs::create_directories(dir / "shaders" / "common");
    ASSERT_TRUE(platform::atomic_write(dir / "shaders" / "common" / "block_face_constants.glsl", std::string("stale"),
                                       platform::Durability::Fast));
    const ToolRun made = run_tool(TZN_SHADER_CONSTANTS_BIN, dir, {"shaders"});
    ASSERT_EQ(made.code, 0) << made.err;
    auto text = platform::read_file(dir / "shaders" / "common" / "block_face_constants.glsl", 1 << 20);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, client::materials::block_face_constants_glsl());

    // A shader folder without its common/ is named with the reason.
    fs::create_directories(dir / "bare");
    const ToolRun refused = run_tool(TZN_SHADER_CONSTANTS_BIN, dir, {"bare"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot write bare/common/block_face_constants.glsl: "), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(dir / "bare"));
}

}  // namespace

}  // namespace tools_shader_constants_test
