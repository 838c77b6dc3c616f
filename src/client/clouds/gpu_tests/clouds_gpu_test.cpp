// The cloud images on llvmpipe: the uploaded mip chains read back as the CPU pyramids, a
// compute shader's linear samples of the detail pyramid agree with pyramid_sample, and the
// parameter record's layout is the GLSL compiler's std140 layout, the march's key-light
// scatter keeps the light that thick cloud passes on through its later orders, the light
// inside a heavy deck greys as the sky's medium does, and the density's share of the tall kind
// wraps across the kinds map's edges as the CPU's does, and a stretch the occupancy pyramids
// prove empty has no density anywhere along it.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/clouds/filter.hpp"
#include "client/clouds/map_images.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/render.hpp"
#include "client/clouds/sampling.hpp"
#include "client/clouds/upload.hpp"
#include "platform/testing/gl_program.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/blocks.hpp"
#include "renderer/shader_loader.hpp"
#include "test_paths.hpp"

namespace client::clouds {
namespace {

struct Gpu {
    std::unique_ptr<renderer::gl::EglSurfacelessContext> context;
    std::unique_ptr<renderer::gl::GlDevice> device;
};

Gpu open_gpu() {
    Gpu g;
    auto ctx = renderer::gl::EglSurfacelessContext::create({.debug = true});
    if (!ctx) {
        ADD_FAILURE() << "EGL surfaceless: " << ctx.error().message;
        return g;
    }
    g.context = std::move(*ctx);
    auto dev = renderer::gl::GlDevice::create({});
    if (!dev) {
        ADD_FAILURE() << "GL device: " << dev.error().message;
        return g;
    }
    g.device = std::move(*dev);
    return g;
}

renderer::TextureHandle upload(renderer::Device& dev, CloudImage image) {
    const renderer::TextureData data = texture_data_of(std::move(image));
    const renderer::TextureHandle t = dev.create_texture(data.desc);
    for (const auto& u : data.uploads) dev.upload_texture(t, u);
    return t;
}

// A program of the one stage.
GLuint compile(GLenum stage, const char* text) {
    return gl_testing::link_program({gl_testing::compile_shader(stage, text)});
}

TEST(CloudImagesGpu, UploadedMipsReadBackAsTheCpuPyramids) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    const MapImages maps = build_map_images(5);
    for (std::size_t i = 0; i < maps.images.size(); ++i) {
        const CloudImage& img = maps.images[i];
        const renderer::TextureHandle t = upload(*gpu.device, img);
        for (std::uint32_t k = 0; k < img.mip_levels; ++k) {
            const auto back = gpu.device->read_texture(t, k);
            const auto want = img.level(k);
            ASSERT_EQ(back.size(), want.size()) << "image " << i << " level " << k;
            EXPECT_TRUE(std::equal(back.begin(), back.end(), want.begin())) << "image " << i << " level " << k;
        }
        gpu.device->destroy_texture(t);
    }
    EXPECT_FALSE(gpu.device->take_error());
}

constexpr const char* SAMPLE_DETAIL = R"(#version 450 core
layout(local_size_x = 64) in;
layout(binding = 0) uniform sampler3D detail;
layout(std430, binding = 0) readonly buffer Points { vec4 points[]; };
layout(std430, binding = 1) writeonly buffer Values { vec2 values[]; };
void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= uint(points.length())) return;
    values[i] = textureLod(detail, points[i].xyz, points[i].w).rg;
}
)";

TEST(CloudImagesGpu, ComputeSamplesOfTheDetailPyramidMatchTheCpu) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    CloudMaps maps = build_cloud_maps(9);
    const Pyramid cpu = filter_pyramid(maps.detail, maps.detail.size(), DETAIL_WIDTH, true, true);
    const CloudImage image = cloud_map_image(std::move(maps.detail), DETAIL_WIDTH, true, true);
    const renderer::TextureHandle tex = upload(*gpu.device, image);
    renderer::SamplerDesc s = sampler_of(image);
    s.mip = renderer::Filter::Nearest;  // whole levels: the CPU blends levels itself
    const renderer::SamplerHandle sampler = gpu.device->create_sampler(s);

    std::vector<float> points;
    for (int n = 0; n < 256; ++n) {
        const float level = static_cast<float>((n % 4) * 2);
        points.insert(points.end(), {std::fmod(n * 0.137f, 1.3f) - 0.15f, std::fmod(n * 0.291f, 1.0f),
                                     std::fmod(n * 0.071f, 1.0f), level});
    }
    const std::span<const std::uint8_t> point_bytes(reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * 4);
    const auto in = gpu.device->create_buffer({renderer::BufferKind::Storage, point_bytes.size(), false}, point_bytes);
    const auto out = gpu.device->create_buffer({renderer::BufferKind::Storage, 256 * 8, false}, {});
    const GLuint program = compile(GL_COMPUTE_SHADER, SAMPLE_DETAIL);
    gpu.device->bind_texture(0, tex, sampler);
    gpu.device->bind_storage_buffer(0, in, 0, point_bytes.size());
    gpu.device->bind_storage_buffer(1, out, 0, 256 * 8);
    glUseProgram(program);
    glDispatchCompute(4, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const auto bytes = gpu.device->read_buffer(out, 0, 256 * 8);
    ASSERT_EQ(bytes.size(), 256u * 8);
    float worst = 0.0f;
    for (int n = 0; n < 256; ++n) {
        float gpu_value[2];
        std::memcpy(gpu_value, bytes.data() + n * 8, 8);
        const auto level = static_cast<std::size_t>(points[n * 4 + 3]);
        const PyramidValue want = pyramid_sample(cpu, level, DETAIL_WIDTH >> level, true, 2, points[n * 4],
                                                 points[n * 4 + 1], points[n * 4 + 2]);
        worst = std::max({worst, std::fabs(gpu_value[0] - want.mean), std::fabs(gpu_value[1] - want.spread)});
    }
    EXPECT_LE(worst, 2.0f / 255.0f);
    glDeleteProgram(program);
    EXPECT_FALSE(gpu.device->take_error());
}

constexpr const char* PARAMS_PROBE = R"(#version 450 core
layout(std140, binding = 3) uniform CloudParams {
    vec4 eye_tile;
    vec4 light_dir;
    vec4 light_color;
    vec4 sky_ambient;
    vec4 detail_scroll;
    uint style;
    uint reserved_a;
    uint reserved_b;
    uint quality;
    vec4 drift;
    vec4 cover_source;
    vec4 fine_wind;
    vec4 eye;
};
layout(location = 0) out vec4 o;
void main() {
    o = eye_tile + light_dir + light_color + sky_ambient + detail_scroll + vec4(style + reserved_a + reserved_b + quality)
      + drift + cover_source + fine_wind + eye;
}
)";

TEST(CloudImagesGpu, TheParameterRecordIsTheStd140Block) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    const GLuint program = compile(GL_FRAGMENT_SHADER, PARAMS_PROBE);
    const auto offset = [&](const char* name) {
        const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, name);
        const GLenum prop = GL_OFFSET;
        GLint at = -1;
        if (index != GL_INVALID_INDEX) glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &prop, 1, nullptr, &at);
        return at;
    };
    const std::pair<const char*, std::size_t> members[] = {
        {"eye_tile", offsetof(CloudParams, eye_tile)},       {"light_dir", offsetof(CloudParams, light_dir)},
        {"light_color", offsetof(CloudParams, light_color)}, {"sky_ambient", offsetof(CloudParams, sky_ambient)},
        {"detail_scroll", offsetof(CloudParams, detail_scroll)}, {"style", offsetof(CloudParams, style)},
        {"quality", offsetof(CloudParams, quality)},         {"drift", offsetof(CloudParams, drift)},
        {"cover_source", offsetof(CloudParams, cover_source)}, {"fine_wind", offsetof(CloudParams, fine_wind)},
        {"eye", offsetof(CloudParams, eye)},
    };
    for (const auto& [name, at] : members) EXPECT_EQ(offset(name), static_cast<GLint>(at)) << name;
    const GLuint block = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, "CloudParams");
    const GLenum prop = GL_BUFFER_DATA_SIZE;
    GLint size = -1;
    glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 1, &prop, 1, nullptr, &size);
    EXPECT_EQ(size, static_cast<GLint>(sizeof(CloudParams)));
    glDeleteProgram(program);
}

// A compute probe over the cloud light's functions: one point (two floats) in, one value out,
// `body` writing values[i].
std::string point_probe(const std::string& value_type, const std::string& body,
                        const std::string& include = "clouds/scatter.glsl") {
    return "#version 450 core\n"
           "layout(local_size_x = 64) in;\n"
           "#include \"" + include + "\"\n"
           "layout(std430, binding = 0) readonly buffer Points { vec2 points[]; };\n"
           "layout(std430, binding = 1) writeonly buffer Values { " + value_type + " values[]; };\n"
           "void main() {\n"
           "    const uint i = gl_GlobalInvocationID.x;\n"
           "    if (i >= uint(points.length())) return;\n" + body + "\n}\n";
}

const std::string SCATTER_PROBE = point_probe("float", "    values[i] = cloud_key_scatter(points[i].x, points[i].y);");

// Runs a compute probe (its source as "probe.comp", including the cloud shaders) once over the
// points, two floats each, and reads back `out_stride` bytes a point.
void run_point_probe(Gpu& gpu, const std::string& source, const char* label, const std::vector<float>& points,
                     std::size_t out_stride, std::vector<std::uint8_t>& bytes,
                     const std::vector<renderer::ShaderDefine>& defines = {}) {
    const renderer::ShaderLoader loader([source](const std::string& name) -> base::Result<std::string> {
        if (name == "probe.comp") return source;
        std::ifstream in(std::filesystem::path(TZN_SHADER_DIR) / name);
        if (!in) return base::fail(base::ErrorKind::NotFound, "no shader " + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    });
    const auto expanded = loader.expand("probe.comp", defines);
    ASSERT_TRUE(expanded.has_value());
    const GLuint program = gl_testing::link_program({gl_testing::compile_shader(GL_COMPUTE_SHADER, expanded->text, label)});
    ASSERT_NE(program, 0u);
    const std::size_t n = points.size() / 2;
    const std::span<const std::uint8_t> point_bytes(reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * 4);
    const auto in = gpu.device->create_buffer({renderer::BufferKind::Storage, point_bytes.size(), false}, point_bytes);
    const auto out = gpu.device->create_buffer({renderer::BufferKind::Storage, n * out_stride, false}, {});
    gpu.device->bind_storage_buffer(0, in, 0, point_bytes.size());
    gpu.device->bind_storage_buffer(1, out, 0, n * out_stride);
    glUseProgram(program);
    glDispatchCompute(static_cast<GLuint>((n + 63) / 64), 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    bytes = gpu.device->read_buffer(out, 0, n * out_stride);
    glDeleteProgram(program);
    ASSERT_EQ(bytes.size(), n * out_stride);
}

// The orders written out: energy, optical depth and forward lean halve from one to the next.
double phase(double c, double e) { return (0.6 * (1.0 - e * e) / std::pow(1.0 + e * e - 2.0 * e * c, 1.5) + 0.4) / 12.566371; }
double scatter_of(double od, double c, int orders) {
    double sum = 0.0;
    for (int k = 0; k < orders; ++k) sum += std::ldexp(1.0, -k) * std::exp(-od * std::ldexp(1.0, -k)) * phase(c, 0.8 * std::ldexp(1.0, -k));
    return sum;
}

TEST(CloudScatterGpu, TheKeyLightKeepsTheLaterOrdersThroughThickCloud) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    // Optical depth toward the light, and the cosine between the view ray and the light.
    const std::vector<float> points = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.3f, 2.0f, -0.5f, 6.0f, -0.5f, 16.0f, 0.9f, 40.0f, 0.0f};
    const std::size_t n = points.size() / 2;
    std::vector<std::uint8_t> bytes;
    ASSERT_NO_FATAL_FAILURE(run_point_probe(gpu, SCATTER_PROBE, "scatter probe", points, 4, bytes));
    for (std::size_t i = 0; i < n; ++i) {
        float got = 0.0f;
        std::memcpy(&got, bytes.data() + i * 4, 4);
        const double od = points[2 * i], c = points[2 * i + 1];
        EXPECT_NEAR(got, scatter_of(od, c, 3), 1e-5 * scatter_of(od, c, 3) + 1e-12) << "od " << od << ", cos " << c;
    }
    // Where the cloud is thick the once-scattered light is all but gone; the later orders carry
    // at least fifty times as much.
    float thick = 0.0f;
    std::memcpy(&thick, bytes.data() + 4 * 4, 4);
    EXPECT_GT(thick, 50.0 * scatter_of(6.0, -0.5, 1));
    EXPECT_FALSE(gpu.device->take_error());
}

const std::string GREY_PROBE = point_probe("vec4",
                                            "    float f = cloud_overcast_grey(points[i].x, points[i].y);\n"
                                            "    values[i] = vec4(cloud_greyed(vec3(0.92, 0.83, 0.68), f), f);");

// Under full cover a deck lit by the warm sun and the blue sky shows as grey as the ground's flat
// ambient: its light greys as the medium of the sky does, with the cover and below the deck only.
TEST(CloudScatterGpu, TheLightInsideAHeavyDeckGreysAsTheSkyDoes) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    struct Row {
        float cover, eye_y, grey;
    };
    // The broken skies of the other cloud scenes (0.4, 0.5) keep their colour; 0.8 is half way
    // (smoothstep of 0.5); an eye inside the deck's top sees less of it, one above none.
    const Row rows[] = {{0.0f, 40.0f, 0.0f},   {0.5f, 40.0f, 0.0f},   {0.65f, 40.0f, 0.0f}, {0.8f, 40.0f, 0.5f},
                        {0.95f, 40.0f, 1.0f},  {1.0f, 40.0f, 1.0f},   {1.0f, 200.0f, 1.0f}, {1.0f, 202.5f, 0.5f},
                        {1.0f, 205.0f, 0.0f},  {1.0f, 300.0f, 0.0f}};
    std::vector<float> points;
    for (const Row& r : rows) points.insert(points.end(), {r.cover, r.eye_y});
    const std::size_t n = std::size(rows);
    std::vector<std::uint8_t> bytes;
    ASSERT_NO_FATAL_FAILURE(run_point_probe(gpu, GREY_PROBE, "grey probe", points, 16, bytes));
    const double warm[3] = {0.92, 0.83, 0.68};
    const double luminance = 0.2126 * warm[0] + 0.7152 * warm[1] + 0.0722 * warm[2];
    for (std::size_t i = 0; i < n; ++i) {
        float got[4];
        std::memcpy(got, bytes.data() + i * 16, 16);
        const Row& r = rows[i];
        EXPECT_NEAR(got[3], r.grey, 1e-5) << "cover " << r.cover << ", eye " << r.eye_y;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], warm[c] + (luminance - warm[c]) * r.grey, 1e-5) << "cover " << r.cover << ", eye " << r.eye_y;
        EXPECT_NEAR(0.2126 * got[0] + 0.7152 * got[1] + 0.0722 * got[2], luminance, 1e-5) << "the light's luminance is kept";
    }
    EXPECT_FALSE(gpu.device->take_error());
}

// A sun's disk as a point sees it over its own horizon: points (sun elevation in degrees over the
// ground's horizontal, height in metres) straight above the atmosphere's origin.
const std::string SUN_SEEN_PROBE = "#version 450 core\n"
                                   "layout(local_size_x = 64) in;\n"
                                   "#include \"clouds/density.glsl\"\n"
                                   "#include \"clouds/sky_light.glsl\"\n"
                                   "layout(std430, binding = 0) readonly buffer Points { vec2 sun_points[]; };\n"
                                   "layout(std430, binding = 1) writeonly buffer Values { float values[]; };\n"
                                   "void main() {\n"
                                   "    const uint i = gl_GlobalInvocationID.x;\n"
                                   "    if (i >= uint(sun_points.length())) return;\n"
                                   "    float h = sun_points[i].y;\n"
                                   "    values[i] = cloud_sun_seen(h * (h + 2.0 * planet.x), sin(radians(sun_points[i].x)), 0.00465421);\n"
                                   "}\n";

// A cloud still sees the sun that has set for the ground: its own horizon lies lower, by about
// 0.45 degrees 200 m up, and the air bends the grazing ray up by another 0.58. The sun is cut off
// only where its whole disk is under that horizon, whatever the eye's.
TEST(CloudSkyLightGpu, TheSetSunIsSeenOverEachHeightsOwnHorizon) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    namespace lo = renderer::lit::lights_offsets;
    std::vector<std::uint8_t> lights(lo::SIZE, 0);
    const float planet[4] = {6360000.0f, 6460000.0f, 32000.0f, 1.0f};
    std::memcpy(lights.data() + lo::ATMOSPHERE + lo::ATM_PLANET, planet, sizeof planet);
    const auto block = gpu.device->create_buffer({renderer::BufferKind::Uniform, lights.size(), false}, lights);
    gpu.device->bind_uniform_buffer(1, block, 0, lights.size());
    struct Row {
        float elevation, height, low, high;
    };
    const Row rows[] = {
        {2.0f, 0.0f, 1.0f, 1.0f},      // up for the ground
        {-0.5f, 0.0f, 0.55f, 0.75f},   // setting: the bending still shows most of it
        {-1.0f, 0.0f, 0.0f, 0.0f},     // gone for the ground...
        {-1.0f, 200.0f, 0.45f, 0.65f}, // ...not for the cloud layer's base
        {-1.5f, 225.0f, 0.0f, 0.0f},   // gone for the layer's top too
        {-3.0f, 200.0f, 0.0f, 0.0f},
        {-3.0f, 8000.0f, 1.0f, 1.0f},  // still whole 8 km up
    };
    std::vector<float> points;
    for (const Row& r : rows) points.insert(points.end(), {r.elevation, r.height});
    std::vector<std::uint8_t> bytes;
    ASSERT_NO_FATAL_FAILURE(run_point_probe(gpu, SUN_SEEN_PROBE, "sun seen probe", points, 4, bytes, cloud_binding_defines()));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        float got = 0.0f;
        std::memcpy(&got, bytes.data() + i * 4, 4);
        EXPECT_GE(got, rows[i].low) << rows[i].elevation << " deg, " << rows[i].height << " m";
        EXPECT_LE(got, rows[i].high) << rows[i].elevation << " deg, " << rows[i].height << " m";
    }
    gpu.device->destroy_buffer(block);
    EXPECT_FALSE(gpu.device->take_error());
}

const std::string TALL_PROBE = point_probe("float", "    values[i] = cloud_tall_share(points[i]);", "clouds/density.glsl");

// The tall kind's share blends the four kinds texels around a point with the map repeating
// every 1024 m: at the map's edges, and for points left of or beyond the first period, the
// texels it reaches across the wrap are the CPU's.
TEST(CloudDensityGpu, TheTallShareWrapsAcrossTheKindsMapAsTheCpuDoes) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    // Kinds 0, 1 and 2 at random, so a texel taken from the wrong side of an edge shows.
    std::vector<std::uint8_t> kinds(128 * 128);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& k : kinds) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        k = std::array<std::uint8_t, 3>{0, 128, 255}[(x >> 33) % 3];
    }
    const CloudImage image = kinds_image(kinds);
    const renderer::TextureHandle tex = upload(*gpu.device, image);
    const renderer::SamplerHandle sampler = gpu.device->create_sampler(sampler_of(image));
    const std::vector<renderer::ShaderDefine> defines = cloud_binding_defines();
    const auto unit = std::find_if(defines.begin(), defines.end(), [](const auto& d) { return d.name == "CLOUD_UNIT_KINDS"; });
    ASSERT_NE(unit, defines.end());
    gpu.device->bind_texture(static_cast<std::uint32_t>(std::stoul(unit->value)), tex, sampler);
    // Metres in the fine field: either side of x and z = 0 and 1024, a period out each way, and
    // inside; none where a texel boundary would leave the pick to rounding.
    const float along[] = {-2049.3f, -1021.7f, -5.2f, -0.9f, 1.3f, 6.1f, 517.7f, 1018.6f, 1022.9f, 1025.3f, 2046.1f};
    std::vector<float> points;
    for (const float px : along)
        for (const float pz : {along[1], along[3], along[4], along[8], along[9]}) points.insert(points.end(), {px, pz});
    std::vector<std::uint8_t> bytes;
    ASSERT_NO_FATAL_FAILURE(run_point_probe(gpu, TALL_PROBE, "tall share probe", points, 4, bytes, defines));
    for (std::size_t i = 0; i < points.size() / 2; ++i) {
        float got = 0.0f;
        std::memcpy(&got, bytes.data() + i * 4, 4);
        EXPECT_NEAR(got, kind_weights(kinds, points[2 * i], points[2 * i + 1]).w[1], 1e-3)
            << "at " << points[2 * i] << ", " << points[2 * i + 1];
    }
    EXPECT_FALSE(gpu.device->take_error());
}

// The unit or block number the binding table gives a define.
std::uint32_t binding_of(const std::vector<renderer::ShaderDefine>& defines, const std::string& name) {
    const auto d = std::find_if(defines.begin(), defines.end(), [&](const auto& x) { return x.name == name; });
    EXPECT_NE(d, defines.end()) << name;
    return d == defines.end() ? 0u : static_cast<std::uint32_t>(std::stoul(d->value));
}

// Each stretch is four points: its two ends (camera-relative), then the lod and nothing. It
// gives whether the stretch is proven empty, the largest density of 65 points along it, and how
// far the largest large and medium values at those points exceed the bounds on them.
const std::string STRETCH_PROBE = point_probe("float",
                                              "    if (i % 4u != 0u) return;\n"
                                              "    vec3 a = vec3(points[i], points[i + 1u].x);\n"
                                              "    vec3 b = vec3(points[i + 1u].y, points[i + 2u]);\n"
                                              "    float lod = points[i + 3u].x;\n"
                                              "    float most = 0.0;\n"
                                              "    vec2 maps = vec2(0.0);\n"
                                              "    for (int k = 0; k <= 64; ++k) {\n"
                                              "        vec3 q = mix(a, b, float(k) / 64.0);\n"
                                              "        most = max(most, cloud_density(q, lod));\n"
                                              "        vec2 coarse, fine;\n"
                                              "        cloud_field_points(q, coarse, fine);\n"
                                              "        maps = max(maps, cloud_map_values(coarse, fine, lod));\n"
                                              "    }\n"
                                              "    vec2 lo, hi;\n"
                                              "    cloud_fine_box(a, b, lo, hi);\n"
                                              "    vec2 over = maps - cloud_map_bounds(lo, hi, lod);\n"
                                              "    values[i] = cloud_stretch_empty(a, b, lod) ? 1.0 : 0.0;\n"
                                              "    values[i + 1u] = most;\n"
                                              "    values[i + 2u] = over.x;\n"
                                              "    values[i + 3u] = over.y;",
                                              "clouds/density.glsl");

// The march passes over a run of steps without reading the noise only where the occupancy
// pyramids bound the base shape below what the cover lets through: over random stretches of the
// layer, short and long, at every lod the march uses, in both styles and under a fixed and a
// weather cover, no stretch said to be empty has density at any point along it, and under broken
// cover many stretches are.
TEST(CloudDensityGpu, AStretchProvenEmptyHasNoDensityAlongIt) {
    Gpu gpu = open_gpu();
    ASSERT_TRUE(gpu.device);
    const std::vector<renderer::ShaderDefine> defines = cloud_binding_defines();
    MapImages maps = build_map_images(4242u);
    const char* units[] = {"CLOUD_UNIT_LARGE_OCCUPANCY", "CLOUD_UNIT_MEDIUM_OCCUPANCY", "CLOUD_UNIT_LARGE",
                           "CLOUD_UNIT_MEDIUM", "CLOUD_UNIT_KINDS", "CLOUD_UNIT_DETAIL", "CLOUD_UNIT_FINE"};
    for (std::size_t k = 0; k < maps.images.size(); ++k) {
        const renderer::SamplerHandle sampler = gpu.device->create_sampler(sampler_of(maps.images[k]));
        gpu.device->bind_texture(binding_of(defines, units[k]), upload(*gpu.device, maps.images[k]), sampler);
    }
    // A weather cover of 64 x 64 texels, 500 m each, smooth enough that a stretch stays inside a
    // few of them: broken cloud with a heavy patch.
    CloudImage weather;
    weather.width = weather.height = 64;
    weather.mip = FilterMode::Nearest;
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x)
            weather.data.push_back(static_cast<std::uint8_t>(60 + 40 * std::sin(x * 0.4) * std::cos(z * 0.3) + (x > 34 && z > 34 ? 120 : 0)));

    struct Case {
        const char* name;
        std::uint32_t style;
        float cover;       // the fixed cover, or the weather's when the scale is set
        float scale;       // the weather image's texels per metre over its width
        float min_empty;   // the least share of the stretches proven empty
    };
    const Case cases[] = {
        {"smooth, cover 0.3", 0, 0.3f, 0.0f, 0.5f},
        {"blocky, cover 0.3", 1, 0.3f, 0.0f, 0.5f},
        {"smooth, cover 0.8 (low slab)", 0, 0.8f, 0.0f, 0.15f},
        {"smooth, weather cover", 0, 0.0f, WEATHER_COVER_SCALE, 0.5f},
    };
    for (const Case& c : cases) {
        const CloudImage cover = c.scale > 0.0f ? weather : byte_image(static_cast<std::uint8_t>(std::lround(c.cover * 255.0f)));
        gpu.device->bind_texture(binding_of(defines, "CLOUD_UNIT_COVER"), upload(*gpu.device, cover),
                                 gpu.device->create_sampler(sampler_of(cover)));
        CloudParams params;
        params.eye = {0.0f, 60.0f, 0.0f, 0.0f};
        params.eye_tile = {317.25f, 60.0f, 911.5f, 0.0f};
        params.drift = {123.4f, 987.6f, 55.5f, 401.2f};
        params.detail_scroll = {7.3f, 0.0f, 0.0f, 0.0f};
        params.style = c.style;
        params.cover_source = c.scale > 0.0f ? glm::vec4{16000.0f, 16000.0f, 0.5f, c.scale} : glm::vec4{0.0f, 0.0f, c.cover, 0.0f};
        const std::span<const std::uint8_t> param_bytes(reinterpret_cast<const std::uint8_t*>(&params), sizeof params);
        const auto ubo = gpu.device->create_buffer({renderer::BufferKind::Uniform, sizeof params, false}, param_bytes);
        gpu.device->bind_uniform_buffer(binding_of(defines, "CLOUD_UBO_PARAMS"), ubo, 0, sizeof params);

        // Runs of four march steps through the layer (140 to 165 m above the eye) and lone steps,
        // the steps 1 to 64 m long, each at the lod the march gives its step.
        std::vector<float> points;
        std::uint64_t x = 0x2545F4914F6CDD1Dull;
        const auto unit = [&x] {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<float>(x >> 40) / 16777216.0f;
        };
        constexpr int STRETCHES = 4096;
        for (int k = 0; k < STRETCHES; ++k) {
            const glm::vec3 a{unit() * 6000.0f - 3000.0f, 140.0f + 25.0f * unit(), unit() * 6000.0f - 3000.0f};
            const float dt = std::exp2(unit() * 6.0f);
            const glm::vec3 dir = glm::normalize(glm::vec3{unit() - 0.5f, (unit() - 0.5f) * 0.3f, unit() - 0.5f});
            // Every other run is a lone step, a box no wider than a point.
            const glm::vec3 b = a + dir * (k % 2 == 0 ? 3.0f * dt : 0.0f);
            const float lod = std::clamp(std::log2(dt / 4.0f), 0.0f, 4.0f);
            points.insert(points.end(), {a.x, a.y, a.z, b.x, b.y, b.z, lod, 0.0f});
        }
        std::vector<std::uint8_t> bytes;
        ASSERT_NO_FATAL_FAILURE(run_point_probe(gpu, STRETCH_PROBE, "stretch probe", points, 4, bytes, defines));
        int empty = 0, cloudy = 0;
        for (int k = 0; k < STRETCHES; ++k) {
            float got[4];
            std::memcpy(got, bytes.data() + k * 16, 16);
            if (got[1] > 0.0f) ++cloudy;
            // The bounds hold at every lod, empty or not: the sampler's rounding may not take
            // a read past them.
            EXPECT_LE(got[2], 1e-6f) << c.name << ": the large map above its bound in stretch " << k;
            EXPECT_LE(got[3], 1e-6f) << c.name << ": the medium map above its bound in stretch " << k;
            if (got[0] != 1.0f) continue;
            ++empty;
            EXPECT_EQ(got[1], 0.0f) << c.name << ": stretch " << k << " from " << points[8 * k] << ", " << points[8 * k + 1]
                                    << ", " << points[8 * k + 2] << " to " << points[8 * k + 3] << ", " << points[8 * k + 4]
                                    << ", " << points[8 * k + 5] << " at lod " << points[8 * k + 6];
        }
        EXPECT_GE(empty, static_cast<int>(c.min_empty * STRETCHES)) << c.name;
        EXPECT_GT(cloudy, STRETCHES / 100) << c.name << ": the stretches must reach cloud";
        std::printf("%s: %d of %d stretches proven empty, %d with cloud\n", c.name, empty, STRETCHES, cloudy);
    }
    EXPECT_FALSE(gpu.device->take_error());
}

}  // namespace
}  // namespace client::clouds
