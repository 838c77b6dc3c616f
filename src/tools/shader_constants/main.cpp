// Writes the shader includes that carry constants of the processor's code, so the
// two never drift: run with the shader folder (assets/shaders) after changing a table.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/materials/block_face_constants.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shader_constants SHADER_DIR\n");
        return 2;
    }
    const std::filesystem::path path = std::filesystem::path(argv[1]) / "common" / "block_face_constants.glsl";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << client::materials::block_face_constants_glsl();
    out.close();
    if (!out) {
        std::fprintf(stderr, "shader_constants: cannot write %s\n", path.string().c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.string().c_str());
    return 0;
}
