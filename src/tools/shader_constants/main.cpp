// Writes the shader includes that carry constants of the processor's code, so the
// two never drift: run with the shader folder (assets/shaders) after changing a table.
#include <cstdio>
#include <filesystem>
#include <string>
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
    // An option it does not know, or an empty name, is no shader folder: taken as one, a folder
    // named like the option, or common/ where it runs, would get the include.
    const std::string_view arg = argv[1];
    if (arg.empty() || arg.starts_with('-')) {
        std::fprintf(stderr, "shader_constants: %s (a folder whose name begins with '-' is given as ./NAME)\n%s",
                     arg.empty() ? "the shader folder is empty" : ("unknown option " + std::string(arg)).c_str(), USAGE);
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
