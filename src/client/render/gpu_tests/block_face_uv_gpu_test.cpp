// The chunk shader's block face mapping on llvmpipe gives the processor's (u, v) bit for bit:
// every layer of the parameter table, every face direction, points near and far from the
// origin, drawn into an RG32F target and read back.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "client/materials/block_face_uv.hpp"
#include "client/materials/layer_params.hpp"
#include "platform/testing/gl_program.hpp"
#include "renderer/gl/egl_context.hpp"
#include "client/render/gpu_tests/probe.hpp"
#include "renderer/shader_loader.hpp"

namespace client::render {
namespace {

using namespace client::materials;

// One case as the shader reads it (std430): point and scale, normal, cell and flags.
struct GpuCase {
    // The point's three floats and the scale fill the shader's first vec4, point_scale.
    float point[3];
    float scale;
    // Four wide to match the shader's ivec4; the last element stays zero.
    std::int32_t normal[4];
    std::int32_t cell[3];
    std::uint32_t flags;
};
// Three 16-byte vectors make the std430 array stride, so another size would shift every case after
// the first.
static_assert(sizeof(GpuCase) == 48);

// One triangle with corners (-1,-1), (3,-1) and (-1,3) covers the whole target, so each texel gets
// exactly one fragment.
constexpr const char* VERT = R"(#version 450 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Fragment centres lie at half texels and int() cuts that off: with width 64, the texel at x 3, y
// 2 reads case 2 * 64 + 3 = 131.
constexpr const char* FRAG = R"(#version 450 core
#include "common/block_face_uv.glsl"
struct Case {
    vec4 point_scale;
    ivec4 normal;
    ivec4 cell_flags;
};
layout(std430, binding = 0) readonly buffer Cases { Case cases[]; };
uniform int width;
layout(location = 0) out vec2 out_uv;
void main() {
    Case c = cases[int(gl_FragCoord.y) * width + int(gl_FragCoord.x)];
    out_uv = block_face_uv(c.point_scale.xyz, c.normal.xyz, c.cell_flags.xyz, c.point_scale.w, uint(c.cell_flags.w));
}
)";


// A fixed walk of cells and fractions: near the origin, at window edges, negative and far.
std::vector<GpuCase> all_cases() {
    const auto table = layer_param_table({});
    const std::int32_t dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const std::int32_t anchors[] = {0, 5, -1, 2047, 2048, -2049, 64, 12345, -30000, 100000};
    std::uint32_t seed = 12345u;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<GpuCase> out;
    for (std::size_t layer = 0; layer < table.size(); ++layer) {
        for (const auto& n : dirs) {
            // Six directions of 16 points make 96 cases a layer, the number the failure message
            // divides by to name the layer.
            for (int k = 0; k < 16; ++k) {
                GpuCase c{};
                c.scale = table[layer][0];
                c.flags = static_cast<std::uint32_t>(table[layer][3]);
                for (int i = 0; i < 3; ++i) {
                    c.normal[i] = n[i];
                    // The offset runs from -32 to 31, so anchor 2048 gives cells 2016 to 2079, on
                    // both sides of the edge.
                    const std::int32_t cell = anchors[next() % 10] + static_cast<std::int32_t>(next() % 64) - 32;
                    c.cell[i] = cell;
                    // On the face: the cell's side along the normal, anywhere across it.
                    const float across = static_cast<float>(next() >> 8) / 16777216.0f;
                    // Cell 5 gives 6.0 on a positive face and 5.0 on a negative one. Across the
                    // face the fraction is below 1, but near cell 100000 floats are 1/128 apart,
                    // so the sum is rounded and can land on the next cell's edge.
                    c.point[i] = n[i] > 0   ? static_cast<float>(cell + 1)
                                 : n[i] < 0 ? static_cast<float>(cell)
                                            : static_cast<float>(cell) + across;
                }
                out.push_back(c);
            }
        }
    }
    return out;
}

TEST(BlockFaceUvGpu, TheShaderMapsEveryLayerAndFaceAsTheProcessorDoes) {
    // Declared before the probe's buffer and target, so it is destroyed after them and their
    // destructors can still make GL calls.
    auto ctx = renderer::gl::EglSurfacelessContext::create({});
    ASSERT_TRUE(ctx) << ctx.error().message;
    const std::vector<GpuCase> cases = all_cases();
    constexpr GLsizei W = 64;
    const auto H = static_cast<GLsizei>(cases.size() / W);
    // The cases must fill whole rows. A table of 48 layers would give 4608 cases and 72 rows; an
    // odd number of layers would leave half a row and stop here.
    ASSERT_EQ(cases.size(), std::size_t(W) * std::size_t(H));

    const renderer::ShaderLoader test_loader = testing::probe_loader({{"face_uv_test.frag", FRAG}});
    auto frag = test_loader.load("face_uv_test.frag", renderer::ShaderStage::Fragment);
    ASSERT_TRUE(frag) << frag.error().message;

    const GLuint program = gl_testing::link_program(
        {gl_testing::compile_shader(GL_VERTEX_SHADER, VERT, "the case quad"),
         gl_testing::compile_shader(GL_FRAGMENT_SHADER, frag->text, "face_uv_test.frag")},
        "the face mapping probe");
    ASSERT_NE(program, 0u);

    const testing::ProbeCases probe_cases(cases);
    const testing::ProbeTarget target(GL_RG32F, W, H);
    ASSERT_TRUE(target.complete());

    target.bind();
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "width"), W);
    probe_cases.bind();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<float> got(cases.size() * 2);
    // Rows come back bottom first, as gl_FragCoord.y counts them, so pair i of the result belongs
    // to case i. A texel is 8 bytes, so the default pack alignment adds no padding between rows.
    glReadPixels(0, 0, W, H, GL_RG, GL_FLOAT, got.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    std::size_t differ = 0, tiled = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const GpuCase& c = cases[i];
        const FaceUv cpu = block_face_uv({c.point[0], c.point[1], c.point[2]}, {c.normal[0], c.normal[1], c.normal[2]},
                                         {c.cell[0], c.cell[1], c.cell[2]}, c.scale, c.flags);
        tiled += (c.flags & 0x40u) != 0 ? 1 : 0;
        // Comparing bits also tells 0.0 from -0.0, which == on floats would let pass.
        const bool same = std::bit_cast<std::uint32_t>(cpu.u) == std::bit_cast<std::uint32_t>(got[2 * i]) &&
                          std::bit_cast<std::uint32_t>(cpu.v) == std::bit_cast<std::uint32_t>(got[2 * i + 1]);
        // Every mismatch is counted, but only the first ten are printed.
        if (!same && ++differ <= 10) {
            ADD_FAILURE() << "case " << i << " layer " << i / 96 << " point " << c.point[0] << "," << c.point[1] << ","
                          << c.point[2] << " normal " << c.normal[0] << c.normal[1] << c.normal[2] << " flags "
                          << c.flags << ": processor " << cpu.u << "," << cpu.v << " shader " << got[2 * i] << ","
                          << got[2 * i + 1];
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << cases.size();
    // Six layers of 96 cases are 576. The comparison alone would also pass if the table set this
    // flag on no layer.
    EXPECT_EQ(tiled, 6u * 96u) << "the six tiled layers are among the cases";

    glDeleteProgram(program);
}

}  // namespace
}  // namespace client::render
