// Far ground's face word on llvmpipe: packed from a vertex's normal and layer by the vertex
// shader, carried as a flat output and unpacked by the fragment shader, it gives back the face's
// axis and the layer the block rows are read by, for each of the six faces and every layer.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/testing/gl_program.hpp"
#include "renderer/gl/egl_context.hpp"
#include "client/render/gpu_tests/probe.hpp"
#include "renderer/shader_loader.hpp"

namespace client::render {
namespace {

// One vertex as the probe reads it (std430): the mesh's normal and its layer coordinate.
struct GpuCase {
    float normal[3];
    float layer;
};
static_assert(sizeof(GpuCase) == 16);

constexpr const char* VERT = R"(#version 450 core
#include "common/far_face.glsl"
layout(std430, binding = 0) readonly buffer Cases { vec4 cases[]; };
uniform int width;
uniform int height;
layout(location = 3) flat out uint v_face_layer;
void main() {
    vec4 c = cases[gl_VertexID];
    vec2 pixel = vec2(gl_VertexID % width, gl_VertexID / width) + 0.5;
    gl_Position = vec4(pixel / vec2(width, height) * 2.0 - 1.0, 0.0, 1.0);
    gl_PointSize = 1.0;
    v_face_layer = far_face_word(c.xyz, c.w);
}
)";

constexpr const char* FRAG = R"(#version 450 core
#include "common/far_face.glsl"
layout(location = 3) flat in uint v_face_layer;
layout(location = 0) out vec4 out_face;
void main() { out_face = vec4(far_face_axis(v_face_layer), float(far_face_layer(v_face_layer))); }
)";

struct Expected {
    std::array<float, 3> axis;
    float layer;
};

TEST(FarFaceGpu, EveryFaceAndLayerReadsBackAsTheMeshGaveIt) {
    auto ctx = renderer::gl::EglSurfacelessContext::create({});
    ASSERT_TRUE(ctx) << ctx.error().message;

    constexpr std::array<std::array<float, 3>, 6> faces = {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    // The mesh's layer coordinate and the row it reads, as the chunk shader has always rounded
    // and clamped it: every row, a coordinate off its whole number, and ones past either end.
    std::vector<std::pair<float, float>> layers;
    for (int l = 0; l < 48; ++l) layers.emplace_back(static_cast<float>(l), static_cast<float>(l));
    for (const auto& extra : std::vector<std::pair<float, float>>{{6.96f, 7.0f}, {-3.0f, 0.0f}, {60.0f, 47.0f}})
        layers.push_back(extra);
    std::vector<GpuCase> cases;
    std::vector<Expected> expected;
    for (const auto& n : faces) {
        for (const auto& [given, row] : layers) {
            cases.push_back({{n[0], n[1], n[2]}, given});
            expected.push_back({n, row});
        }
    }
    constexpr GLsizei W = 32;
    const auto H = static_cast<GLsizei>((cases.size() + W - 1) / W);

    const renderer::ShaderLoader loader = testing::probe_loader({{"far_face_test.vert", VERT}, {"far_face_test.frag", FRAG}});
    auto vert = loader.load("far_face_test.vert", renderer::ShaderStage::Vertex);
    ASSERT_TRUE(vert) << vert.error().message;
    auto frag = loader.load("far_face_test.frag", renderer::ShaderStage::Fragment);
    ASSERT_TRUE(frag) << frag.error().message;
    const GLuint program = gl_testing::link_program(
        {gl_testing::compile_shader(GL_VERTEX_SHADER, vert->text, "far_face_test.vert"),
         gl_testing::compile_shader(GL_FRAGMENT_SHADER, frag->text, "far_face_test.frag")},
        "the far face probe");
    ASSERT_NE(program, 0u);

    const testing::ProbeCases probe_cases(cases);
    const testing::ProbeTarget target(GL_RGBA32F, W, H);
    ASSERT_TRUE(target.complete());

    target.bind();
    const float unset[4] = {9.0f, 9.0f, 9.0f, -1.0f};
    glClearBufferfv(GL_COLOR, 0, unset);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "width"), W);
    glUniform1i(glGetUniformLocation(program, "height"), H);
    probe_cases.bind();
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(cases.size()));
    std::vector<float> got(std::size_t(W) * std::size_t(H) * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_FLOAT, got.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    std::size_t differ = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const float* g = &got[4 * i];
        const Expected& e = expected[i];
        const bool same = g[0] == e.axis[0] && g[1] == e.axis[1] && g[2] == e.axis[2] && g[3] == e.layer;
        if (!same && ++differ <= 10) {
            ADD_FAILURE() << "case " << i << " normal " << e.axis[0] << "," << e.axis[1] << "," << e.axis[2]
                          << " layer " << cases[i].layer << ": read back " << g[0] << "," << g[1] << "," << g[2]
                          << " layer " << g[3] << ", expected layer " << e.layer;
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << cases.size();

    glDeleteProgram(program);
}

}  // namespace
}  // namespace client::render
