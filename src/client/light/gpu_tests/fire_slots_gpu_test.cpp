// The fire cube shader's blast slots on llvmpipe: a compute shader over the shared slot model
// gives the same slots as the processor's evaluators.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/fire/bursts.hpp"
#include "client/fire/slots.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "test_paths.hpp"

namespace client::fire {
namespace {

std::string shader_text(const char* name) {
    std::ifstream in(std::string(TZN_SHADER_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr const char* SLOT_MAIN = R"(
layout(local_size_x = 64) in;
struct SlotIn {
    uint j, count, cls, seed;
    float t, start, wind_x, wind_z;
};
layout(std430, binding = 0) readonly buffer Inputs { SlotIn inputs[]; };
layout(std430, binding = 1) writeonly buffer Outputs { vec4 outputs[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(inputs.length())) return;
    SlotIn s = inputs[i];
    vec3 pos, colour;
    float size;
    uint kind;
    blast_slot(s.j, s.count, s.t, s.cls, s.seed, s.start, vec2(s.wind_x, s.wind_z), pos, size, colour, kind);
    outputs[2u * i] = vec4(pos, size);
    outputs[2u * i + 1u] = vec4(colour, float(kind));
}
)";

struct SlotIn {
    std::uint32_t j, count, cls, seed;
    float t, start, wind_x, wind_z;
};

TEST(FireSlotsGpu, BlastSlotsOfTheShaderEqualTheProcessors) {
    auto ctx = renderer::gl::EglSurfacelessContext::create({.debug = true});
    ASSERT_TRUE(ctx) << ctx.error().message;
    auto dev = renderer::gl::GlDevice::create({});
    ASSERT_TRUE(dev) << dev.error().message;
    renderer::Device& device = **dev;

    const std::string text = "#version 450 core\n" + shader_text("fire/fire_slots.glsl") + SLOT_MAIN;
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[4096] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ASSERT_TRUE(ok) << log;
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    ASSERT_TRUE(ok);

    // 10,000 random slots of every class, over a blast's whole life and a little before it.
    constexpr std::size_t N = 10000;
    std::vector<SlotIn> in(N);
    for (std::uint32_t i = 0; i < N; ++i) {
        const std::uint32_t h = base::lowbias32(i * 3u + 1u);
        const auto cls = static_cast<std::uint8_t>(1 + h % 3);
        const std::uint32_t total = blast_slot_counts(cls).total();
        const std::uint32_t count = (h >> 4) % 2 == 0 ? total : 1 + (h >> 5) % total;
        const float start = 3600.0f * unit_hash(h ^ 0x51u);
        in[i] = {(h >> 12) % count, count, cls, base::lowbias32(h ^ 0x77u), wrap_fire(start - 0.5f + 7.5f * unit_hash(h ^ 0x99u)),
                 start, 4.0f * unit_hash(h ^ 0x33u) - 2.0f, 4.0f * unit_hash(h ^ 0x44u) - 2.0f};
    }
    const std::span<const std::uint8_t> in_bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size() * sizeof(SlotIn));
    const auto in_buffer = device.create_buffer({renderer::BufferKind::Storage, in_bytes.size(), false}, in_bytes);
    const auto out_buffer = device.create_buffer({renderer::BufferKind::Storage, N * 32, false}, {});
    device.bind_storage_buffer(0, in_buffer, 0, in_bytes.size());
    device.bind_storage_buffer(1, out_buffer, 0, N * 32);
    glUseProgram(program);
    glDispatchCompute((N + 63) / 64, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const auto bytes = device.read_buffer(out_buffer, 0, N * 32);
    ASSERT_EQ(bytes.size(), N * 32);

    std::size_t shown = 0, kind_mismatches = 0;
    float worst = 0.0f;
    for (std::size_t i = 0; i < N; ++i) {
        float g[8];
        std::memcpy(g, bytes.data() + 32 * i, 32);
        BurstSlot b;
        b.cls = static_cast<std::uint8_t>(in[i].cls);
        b.start = in[i].start;
        FlameCubeCell source = burst_source(b);
        source.seed = in[i].seed;
        const SlotSample want = blast_slot_light(source, in[i].j, in[i].count, in[i].t, {in[i].wind_x, in[i].wind_z});
        if (static_cast<std::uint8_t>(g[7]) != want.kind) {
            ++kind_mismatches;
            continue;
        }
        if (want.kind == 2) continue;
        ++shown;
        const float got[7] = {g[0], g[1], g[2], g[3], g[4], g[5], g[6]};
        const float exp[7] = {want.position.x, want.position.y, want.position.z, want.size,
                              want.colour.x,   want.colour.y,   want.colour.z};
        for (int k = 0; k < 7; ++k) worst = std::max(worst, std::fabs(got[k] - exp[k]) / std::max(1.0f, std::fabs(exp[k])));
    }
    EXPECT_EQ(kind_mismatches, 0u) << "slots whose kind differs";
    EXPECT_GT(shown, N / 4) << "most random slots are alive at their time";
    EXPECT_LE(worst, 1e-4f) << "the largest difference, relative above 1";
    glDeleteProgram(program);
    glDeleteShader(shader);
    EXPECT_FALSE(device.take_error());
}

}  // namespace
}  // namespace client::fire
