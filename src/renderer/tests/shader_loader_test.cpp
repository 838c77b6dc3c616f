/*
 * Drives the shader loader with files held in memory, so each load is decided by the strings in
 * the test. A load flattens a shader and its includes into one text and records, for each output
 * line, the file and line it came from. Log naming uses that same record to turn line numbers in
 * driver messages back into source files. The refusal tests match only part of the error message.
 */
#include "renderer/shader_loader.hpp"

#include <gtest/gtest.h>

#include <map>

namespace renderer::shader_loader_test {
namespace {

ShaderLoader loader_of(std::map<std::string, std::string> files) {
    // The lambda owns the map, so the loader can outlive this function's argument.
    return ShaderLoader([files = std::move(files)](const std::string& name) -> base::Result<std::string> {
        auto it = files.find(name);
        // The loader appends the include site to this text, which the gone.glsl case below checks.
        if (it == files.end()) return base::fail(base::ErrorKind::NotFound, name + ": No such file or directory");
        return it->second;
    });
}

TEST(ShaderLoader, ExpandsIncludesOnceWithDefinesAfterVersion) {
    // b.glsl is reached first through a.glsl, so its text lands above a's, and the second include
    // in main.frag leaves no line behind, not even a blank one.
    const auto loader = loader_of({
        {"main.frag", "#version 450 core\n#include \"a.glsl\"\n  #include \"b.glsl\"\nvoid main() {}\n"},
        {"a.glsl", "#include \"b.glsl\"\nfloat a;\n"},
        {"b.glsl", "float b;\n"},
    });
    auto src = loader.load("main.frag", ShaderStage::Fragment, {{"TEXTURED", ""}, {"COUNT", "4"}});
    ASSERT_TRUE(src) << src.error().message;
    EXPECT_EQ(src->text,
              "#version 450 core\n"
              "#define TEXTURED\n"
              "#define COUNT 4\n"
              "float b;\n"
              "float a;\n"
              "void main() {}\n");
    EXPECT_EQ(src->name, "main.frag [a.glsl, b.glsl]");
    EXPECT_EQ(src->stage, ShaderStage::Fragment);
    EXPECT_EQ(src->files, (std::vector<std::string>{"main.frag", "a.glsl", "b.glsl"}));
    const std::vector<SourceLine> origins = {{0, 1}, {0, 1}, {0, 1}, {2, 1}, {1, 2}, {0, 4}};
    EXPECT_EQ(src->origins, origins);
}

TEST(ShaderLoader, RefusesBadSources) {
    struct Case {
        std::map<std::string, std::string> files;
        std::vector<ShaderDefine> defines;
        std::string error_part;
    };
    // x.glsl is refused because it comes up again while still being expanded; a repeat after it
    // had finished would just be skipped.
    const std::vector<Case> cases = {
        {{{"m.vert", "void main() {}\n"}}, {}, "m.vert: the first line must be #version"},
        {{{"m.vert", ""}}, {}, "m.vert: empty shader"},
        {{{"m.vert", "#version 450\n#include \"x.glsl\"\n"}, {"x.glsl", "#include \"y.glsl\"\n"}, {"y.glsl", "#include \"x.glsl\"\n"}},
         {},
         "shader include cycle at x.glsl"},
        {{{"m.vert", "#version 450\n#include \"../secret\"\n"}}, {}, "shader name not allowed: ../secret"},
        {{{"m.vert", "#version 450\n#include \"/etc/passwd\"\n"}}, {}, "shader name not allowed: /etc/passwd"},
        {{{"m.vert", "#version 450\n#include <x.glsl>\n"}}, {}, "m.vert:2: expected #include \"file\""},
        {{{"m.vert", "#version 450\n\n#include \"gone.glsl\"\n"}}, {}, "gone.glsl: No such file or directory (included from m.vert:3)"},
        {{{"m.vert", "#version 450\n"}}, {{"BAD NAME", "1"}}, "bad shader define name: BAD NAME"},
    };
    for (const Case& c : cases) {
        auto src = loader_of(c.files).load("m.vert", ShaderStage::Vertex, c.defines);
        ASSERT_FALSE(src) << c.error_part;
        EXPECT_NE(src.error().message.find(c.error_part), std::string::npos) << src.error().message;
    }
}

TEST(ShaderLoader, DeepNestingIsRefused) {
    std::map<std::string, std::string> files{{"m.vert", "#version 450\n#include \"0.glsl\"\n"}};
    // Every file includes a new one and 40.glsl ends the chain, so depth alone can cause the
    // refusal, not a cycle or a missing file.
    for (int i = 0; i < 40; ++i) files[std::to_string(i) + ".glsl"] = "#include \"" + std::to_string(i + 1) + ".glsl\"\n";
    files["40.glsl"] = "float x;\n";
    auto src = loader_of(files).load("m.vert", ShaderStage::Vertex);
    ASSERT_FALSE(src);
    EXPECT_NE(src.error().message.find("nested too deep"), std::string::npos);
}

TEST(ShaderLoader, DriverLogsNameTheIncludedFiles) {
    ShaderSource src;
    src.files = {"lit.frag", "common/lighting.glsl"};
    src.origins = {{0, 1}, {1, 1}, {1, 2}, {0, 3}};
    EXPECT_EQ(name_log_sources("0:3(5): error: `x' undeclared\n0:4(1): warning: w\n0:9(1): error: past the end\n"
                               "note (1)\nplain",
                               src),
              "common/lighting.glsl:2(5): error: `x' undeclared\nlit.frag:3(1): warning: w\n"
              "0:9(1): error: past the end\nnote (1)\nplain");
}

TEST(ShaderLoader, StageFollowsTheExtension) {
    EXPECT_EQ(stage_of("a/b.vert").value(), ShaderStage::Vertex);
    EXPECT_EQ(stage_of("b.frag").value(), ShaderStage::Fragment);
    EXPECT_EQ(stage_of("fill.comp").value(), ShaderStage::Compute);
    EXPECT_FALSE(stage_of("x.glsl"));
}

}  // namespace
}  // namespace renderer::shader_loader_test
