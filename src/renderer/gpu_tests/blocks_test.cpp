/*
 * Checks that the byte offsets and sizes named in view_offsets and lights_offsets agree with the
 * layout the GLSL compiler gives the View and Lights uniform blocks. The probe shader goes through
 * ShaderLoader, is compiled and linked with direct GL calls, and the linked program is then asked
 * where each listed member sits and how large each block is. Nothing is drawn, so the answers come
 * from program introspection alone. The context opened by testing::Gpu has to stay current until
 * the last GL call.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gpu.hpp"
#include "renderer/lit/blocks.hpp"
#include "renderer/shader_loader.hpp"
#include "test_paths.hpp"

namespace renderer::lit {
namespace {

// A fragment shader that reads every member, so none is optimised away.
constexpr const char* PROBE = R"(#version 450 core
#include "common/view.glsl"
layout(location = 0) out vec4 o;
void main() {
    vec4 s = view[0] + projection[1] + view_projection[2] + camera_position + inverse_view[3] + inverse_projection[0]
           + inverse_view_projection[1] + previous_view_projection[2] + unjittered_view_projection[3] + viewport
           + exposure_info + jitter + vec4(frame_info) + ambient + vec4(light_counts) + planet + ground
           + world_to_atmosphere[0];
    for (int i = 0; i < MAX_DIRECTIONAL_LIGHTS; ++i)
        s += directional[i].direction + directional[i].color + directional[i].shadow + directional[i].cascade_far
           + directional[i].cascade[0][0] + directional[i].cascade[3][3] + directional[i].disk
           + directional[i].mask_right + directional[i].mask_up;
    for (int i = 0; i < MAX_POINT_LIGHTS; ++i) s += points[i].position + points[i].color + points[i].shadow;
    for (int i = 0; i < 3; ++i) s += medium[i].scattering + medium[i].absorption + medium[i].shape;
    s += texture(shadow_cascades, vec4(0.5)) + texture(transmittance_lut, vec2(0.5)) + texture(sky_view_lut, vec2(0.5))
       + texture(aerial_lut, vec3(0.5)) + texture(ao_texture, vec2(0.5)) + texture(depth_copy, vec2(0.5))
       + texture(light_mask_0, vec2(0.5)) + texture(light_mask_1, vec2(0.5));
    o = s;
}
)";

// The offset is counted in bytes from the start of the block that holds the member. A name the
// program does not know gives -1, which no real offset can equal, so a misspelt or renamed member
// fails its comparison instead of passing as offset 0.
GLint offset_of(GLuint program, const char* name) {
    const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, name);
    if (index == GL_INVALID_INDEX) return -1;
    const GLenum prop = GL_OFFSET;
    GLint offset = -1;
    glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &prop, 1, nullptr, &offset);
    return offset;
}

// An unknown block needs no check of its own: the query then raises a GL error and leaves size at
// -1, which matches no expected size.
GLint block_size(GLuint program, const char* name) {
    const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, name);
    const GLenum prop = GL_BUFFER_DATA_SIZE;
    GLint size = -1;
    glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 1, &prop, 1, nullptr, &size);
    return size;
}

TEST(LitBlocks, OffsetsMatchWhatTheGlslCompilerLaysOut) {
    // Held for the whole test, since the GL calls below go to the context it owns and not through
    // the device.
    testing::Gpu gpu = testing::Gpu::open();
    ASSERT_TRUE(gpu.device);
    const std::filesystem::path root(TZN_SHADER_DIR);
    // Only the probe comes from memory. Other names are read from the shader folder, so the
    // declarations under test are the ones in the real include file.
    const ShaderLoader loader([&](const std::string& name) -> base::Result<std::string> {
        if (name == "probe.frag") return std::string(PROBE);
        std::ifstream in(root / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    });
    auto source = loader.load("probe.frag", ShaderStage::Fragment);
    ASSERT_TRUE(source) << source.error().message;
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    // Points into the loaded source, which must live until glShaderSource has copied it. The null
    // length array there means the text ends at its NUL.
    const char* text = source->text.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    ASSERT_EQ(ok, GL_TRUE);
    // A fragment stage alone is enough, because the program is only queried and never used to
    // draw. The queries need a successful link, which is what settles the block layout.
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    ASSERT_EQ(ok, GL_TRUE);

    namespace v = view_offsets;
    namespace l = lights_offsets;
    // Names are spelt as GL lists them, with an index for each array element. Later elements test
    // the strides: points[15].position must lie 15 strides past the first, so a stride wrong by 16
    // bytes shows up as 240. Rows such as directional[1].direction add no member offset, so they
    // also require that member to come first in its struct. The 16 and 32 after ATM_TERMS step
    // over one and two vec4s.
    const std::pair<const char*, std::size_t> members[] = {
        {"view", v::VIEW},
        {"projection", v::PROJECTION},
        {"view_projection", v::VIEW_PROJECTION},
        {"camera_position", v::CAMERA_POSITION},
        {"inverse_view", v::INVERSE_VIEW},
        {"inverse_projection", v::INVERSE_PROJECTION},
        {"inverse_view_projection", v::INVERSE_VIEW_PROJECTION},
        {"previous_view_projection", v::PREVIOUS_VIEW_PROJECTION},
        {"unjittered_view_projection", v::UNJITTERED_VIEW_PROJECTION},
        {"viewport", v::VIEWPORT},
        {"exposure_info", v::EXPOSURE},
        {"jitter", v::JITTER},
        {"frame_info", v::FRAME},
        {"ambient", l::AMBIENT},
        {"light_counts", l::COUNTS},
        {"directional[0].direction", l::DIRECTIONAL + l::DIR_DIRECTION},
        {"directional[0].color", l::DIRECTIONAL + l::DIR_COLOR},
        {"directional[0].shadow", l::DIRECTIONAL + l::DIR_SHADOW},
        {"directional[0].cascade_far", l::DIRECTIONAL + l::DIR_CASCADE_FAR},
        {"directional[0].cascade[0]", l::DIRECTIONAL + l::DIR_CASCADE_MATRIX},
        {"directional[0].disk", l::DIRECTIONAL + l::DIR_DISK},
        {"directional[0].mask_right", l::DIRECTIONAL + l::DIR_MASK_RIGHT},
        {"directional[0].mask_up", l::DIRECTIONAL + l::DIR_MASK_UP},
        {"directional[0].cascade_normal_offset", l::DIRECTIONAL + l::DIR_CASCADE_NORMAL_OFFSET},
        {"directional[1].direction", l::DIRECTIONAL + l::DIR_STRIDE},
        {"directional[1].cascade[0]", l::DIRECTIONAL + l::DIR_STRIDE + l::DIR_CASCADE_MATRIX},
        {"points[0].position", l::POINT + l::POINT_POSITION},
        {"points[0].color", l::POINT + l::POINT_COLOR},
        {"points[0].shadow", l::POINT + l::POINT_SHADOW},
        {"points[15].position", l::POINT + 15 * l::POINT_STRIDE},
        {"planet", l::ATMOSPHERE + l::ATM_PLANET},
        {"ground", l::ATMOSPHERE + l::ATM_GROUND},
        {"medium[0].scattering", l::ATMOSPHERE + l::ATM_TERMS},
        {"medium[0].absorption", l::ATMOSPHERE + l::ATM_TERMS + 16},
        {"medium[0].shape", l::ATMOSPHERE + l::ATM_TERMS + 32},
        {"medium[2].scattering", l::ATMOSPHERE + l::ATM_TERMS + 2 * l::ATM_TERM_STRIDE},
        {"world_to_atmosphere", l::ATMOSPHERE + l::ATM_TO_LOCAL},
    };
    // EXPECT rather than ASSERT, so one run names every member that is out of place. The cast to
    // GLint lets a -1 from offset_of compare as a signed number.
    for (const auto& [name, offset] : members) EXPECT_EQ(offset_of(program, name), GLint(offset)) << name;
    // The sizes catch what the table cannot, such as a member added at the end of a block on one
    // side only.
    EXPECT_EQ(block_size(program, "View"), GLint(v::SIZE));
    EXPECT_EQ(block_size(program, "Lights"), GLint(l::SIZE));
    // Deleting the program first detaches the shader, so the shader's own deletion takes effect at
    // once.
    glDeleteProgram(program);
    glDeleteShader(shader);
}

}  // namespace
}  // namespace renderer::lit
