#pragma once
// GLSL asset files with #include "file" and defines put in after #version.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "renderer/resources.hpp"

namespace renderer {

struct ShaderDefine {
    std::string name;
    std::string value;  // empty: defined without a value
};

class ShaderLoader {
public:
    // Reads a file by its name relative to the shader folder.
    using ReadFn = std::function<base::Result<std::string>(const std::string& name)>;

    explicit ShaderLoader(std::filesystem::path root);
    explicit ShaderLoader(ReadFn read) : read_(std::move(read)) {}

    // Each file is included once; cycles, "..", absolute names and deep nesting
    // are refused. The source keeps the file and line each line came from.
    base::Result<ShaderSource> load(const std::string& name, ShaderStage stage,
                                    const std::vector<ShaderDefine>& defines = {}) const;

    struct Expanded {
        std::string text;
        std::vector<std::string> files;
        std::vector<SourceLine> origins;
    };
    base::Result<Expanded> expand(const std::string& name, const std::vector<ShaderDefine>& defines) const;

private:
    ReadFn read_;
};

// Gives every name the same empty program: for the null back end, which
// never runs shaders (benchmarks and tests of the drawing logic).
ShaderLoader empty_program_loader();

// A driver log whose "0:line(col)" locations (Mesa's form) count lines of
// the expanded text, rewritten to the file and line they came from, as
// "common/lighting.glsl:12(3)". Other lines pass unchanged.
std::string name_log_sources(const std::string& log, const ShaderSource& source);

// The stage from the file extension: .vert, .frag or .comp.
base::Result<ShaderStage> stage_of(const std::string& name);

}  // namespace renderer
