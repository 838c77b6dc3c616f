// Writes the shader includes that carry constants of the processor's code, so the
// two never drift: run with the shader folder (assets/shaders) after changing a table.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "client/materials/block_face_constants.hpp"
#include "platform/atomic_write.hpp"

namespace {

constexpr const char* USAGE =
    "usage: shader_constants SHADER_DIR\n"
    "  writes SHADER_DIR/common/block_face_constants.glsl from the code's block face tables\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "shader_constants: expected one argument, the shader folder (options: --help)\n%s", USAGE);
        return 2;
    }
    const std::filesystem::path path = std::filesystem::path(argv[1]) / "common" / "block_face_constants.glsl";
    // Through a rename, so an interrupted or failed write never leaves a cut include for the
    // shaders to compile against.
    if (auto w = platform::atomic_write(path, client::materials::block_face_constants_glsl(), platform::Durability::Fast);
        !w) {
        std::fprintf(stderr, "shader_constants: cannot write %s: %s\n", path.string().c_str(), w.error().message.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.string().c_str());
    return 0;
}
