// The fire cube shader's blast and ember slots on llvmpipe: a compute shader over the shared
// slot model gives the same slots as the processor's evaluators.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <fstream>
#include <sstream>

#include "client/fire/bursts.hpp"
#include "client/fire/slots.hpp"
#include "platform/testing/gl_program.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "test_paths.hpp"

namespace client::fire {
namespace {

// Reads a shader's source whole from the shader folder. A file that cannot be opened gives an
// empty string and no error here; it shows up later, when the main appended to it calls slot
// functions that nothing defines.
std::string shader_text(const char* name) {
    std::ifstream in(std::string(TZN_SHADER_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each input gets two vec4, and the kind travels as a float in the last component. The group count
// is rounded up to whole groups of 64, so invocations past the last input must return before they
// index either buffer: 10,000 inputs run as 157 groups, 10,048 invocations, and the last 48 do
// nothing.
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

// The processor's copy of the shader's struct, sent byte for byte. Both sides hold eight 4-byte
// scalars, which std430 packs without padding into 32 bytes, so a field added, moved or resized
// here needs the same change in the shader text.
struct SlotIn {
    std::uint32_t j, count, cls, seed;
    float t, start, wind_x, wind_z;
};

// A surfaceless context and device, and the shared slot file with a main built as a compute
// program over them.
struct SlotProgram {
    // The context is declared before the device because members are destroyed in reverse order:
    // the device goes first, while its context still exists.
    std::unique_ptr<renderer::gl::EglSurfacelessContext> ctx;
    std::unique_ptr<renderer::gl::GlDevice> dev;
    GLuint program = 0;

    // `prelude` goes before the slot file: the definitions it leaves to its includer.
    void build(const char* main, const char* prelude = "") {
        // A failed assertion only returns from build, leaving the members after it unset. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, so that the test ends before run
        // uses a missing device.
        auto c = renderer::gl::EglSurfacelessContext::create({.debug = true});
        ASSERT_TRUE(c) << c.error().message;
        ctx = std::move(*c);
        auto d = renderer::gl::GlDevice::create({});
        ASSERT_TRUE(d) << d.error().message;
        dev = std::move(*d);
        // The order is fixed by GLSL: the version line must come first, macros must be defined
        // before the slot file tests or uses them, and the main comes last because it calls
        // functions the slot file defines.
        const std::string text = "#version 450 core\n" + std::string(prelude) + shader_text("fire/fire_slots.glsl") + main;
        program = gl_testing::link_program({gl_testing::compile_shader(GL_COMPUTE_SHADER, text, "fire_slots.glsl")}, "the slot probe");
        ASSERT_NE(program, 0u);
    }

    // The program run over the inputs: two vec4 out per input, none when the read fell short.
    template <class In>
    std::vector<std::array<float, 8>> run(const std::vector<In>& in) {
        const std::span<const std::uint8_t> in_bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size() * sizeof(In));
        const std::size_t n = in.size();
        const auto in_buffer = dev->create_buffer({renderer::BufferKind::Storage, in_bytes.size(), false}, in_bytes);
        // Every main writes 32 bytes per input, two vec4, whatever the size of its input struct;
        // the read-back size and the eight floats per result rest on the same figure.
        const auto out_buffer = dev->create_buffer({renderer::BufferKind::Storage, n * 32, false}, {});
        dev->bind_storage_buffer(0, in_buffer, 0, in_bytes.size());
        dev->bind_storage_buffer(1, out_buffer, 0, n * 32);
        glUseProgram(program);
        // Rounds up so that a last partial group still runs: 65 inputs need two groups, where
        // plain division would give one and leave the last input without a result.
        glDispatchCompute(static_cast<GLuint>((n + 63) / 64), 1, 1);
        // Storage writes made by a shader are not ordered against later buffer reads by
        // themselves, so the barrier has to stand between the dispatch and the read-back.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        const auto bytes = dev->read_buffer(out_buffer, 0, n * 32);
        std::vector<std::array<float, 8>> out;
        if (bytes.size() != n * 32) return out;
        out.resize(n);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // The body of a destructor runs before the members are destroyed, so the program is deleted
    // while its context is still there. Zero means that build never got as far as linking.
    ~SlotProgram() {
        if (program != 0) glDeleteProgram(program);
    }
};

// Compares the GPU's slots with the processor's: kinds exactly, the rest within 1e-4 (relative above 1).
struct SlotCompare {
    // Slots whose kinds disagree are counted apart and never reach `worst`, since the positions of
    // two different kinds say nothing about precision. `shown` counts the slots that were compared
    // number by number, which lets a test demand that enough of them were.
    std::size_t shown = 0, kind_mismatches = 0;
    float worst = 0.0f;
    void add(const float* g, const SlotSample& want) {
        if (static_cast<std::uint8_t>(g[7]) != want.kind) {
            ++kind_mismatches;
            return;
        }
        // Kind 2 is left out of both the numbers and `shown`: agreeing on the kind is all that is
        // asked, and what position, size or colour either side leaves in such a slot does not
        // matter.
        if (want.kind == 2) return;
        ++shown;
        const float got[7] = {g[0], g[1], g[2], g[3], g[4], g[5], g[6]};
        const float exp[7] = {want.position.x, want.position.y, want.position.z, want.size,
                              want.colour.x,   want.colour.y,   want.colour.z};
        // The divisor is at least 1, so small values are held to an absolute error and large ones
        // to a relative one. An expected 200 met by 200.01 scores 0.00005, while an expected 0.5
        // met by 0.5002 scores 0.0002 and breaks the 1e-4 limit.
        for (int k = 0; k < 7; ++k) worst = std::max(worst, std::fabs(got[k] - exp[k]) / std::max(1.0f, std::fabs(exp[k])));
    }
};

// Feeds the same hashed inputs to the shader and to blast_slot_light and compares them slot by
// slot. The inputs come from the index alone, so a failure repeats with the same slots on the next
// run.
TEST(FireSlotsGpu, BlastSlotsOfTheShaderEqualTheProcessors) {
    SlotProgram gpu;
    ASSERT_NO_FATAL_FAILURE(gpu.build(SLOT_MAIN));

    // 10,000 random slots of every class, over a blast's whole life and a little before it.
    constexpr std::size_t N = 10000;
    std::vector<SlotIn> in(N);
    for (std::uint32_t i = 0; i < N; ++i) {
        const std::uint32_t h = base::lowbias32(i * 3u + 1u);
        const auto cls = static_cast<std::uint8_t>(1 + h % 3);
        const std::uint32_t total = blast_slot_counts(cls).total();
        // About half the slots use the class's full count and the others a count from 1 to that
        // total, so reduced counts are covered too. The count is never zero, which the slot index
        // below needs for its remainder.
        const std::uint32_t count = (h >> 4) % 2 == 0 ? total : 1 + (h >> 5) % total;
        const float start = 3600.0f * unit_hash(h ^ 0x51u);
        // The time runs from half a second before the start to seven seconds after it. It goes
        // through wrap_fire because the start lies anywhere in 0 to 3600: a start of 0.2 with the
        // earliest offset would otherwise give -0.3.
        in[i] = {(h >> 12) % count, count, cls, base::lowbias32(h ^ 0x77u), wrap_fire(start - 0.5f + 7.5f * unit_hash(h ^ 0x99u)),
                 start, 4.0f * unit_hash(h ^ 0x33u) - 2.0f, 4.0f * unit_hash(h ^ 0x44u) - 2.0f};
    }
    const auto out = gpu.run(in);
    ASSERT_EQ(out.size(), N);

    SlotCompare cmp;
    for (std::size_t i = 0; i < N; ++i) {
        const float* g = out[i].data();
        BurstSlot b;
        b.cls = static_cast<std::uint8_t>(in[i].cls);
        b.start = in[i].start;
        FlameCubeCell source = burst_source(b);
        // The source is built from class and start only, so its seed is replaced by the one the
        // shader was given; with two different seeds the slots could not be expected to match.
        source.seed = in[i].seed;
        cmp.add(g, blast_slot_light(source, in[i].j, in[i].count, in[i].t, {in[i].wind_x, in[i].wind_z}));
    }
    EXPECT_EQ(cmp.kind_mismatches, 0u) << "slots whose kind differs";
    // Without a lower bound on the slots compared, a model in which nearly all slots came out as
    // kind 2 on both sides would pass with hardly a number checked.
    EXPECT_GT(cmp.shown, N / 4) << "most random slots are alive at their time";
    EXPECT_LE(cmp.worst, 1e-4f) << "the largest difference, relative above 1";
    EXPECT_FALSE(gpu.dev->take_error());
}

// The input is flat scalars rather than vectors because std430 aligns a vec3 or ivec3 to 16 bytes,
// which would open gaps the processor's struct does not have. The main puts the vectors together
// again. fixed_seed is a uint since a bool cannot be stored in a buffer block.
constexpr const char* EMBER_MAIN = R"(
layout(local_size_x = 64) in;
struct EmberIn {
    uint j, count, seed, flags, cls, fuel, around_lo, around_hi0, around_hi1, mode, fixed_seed, pad0;
    int cx, cy, cz, ox, oy, oz;
    float t, start, burnout, wind_x, wind_z, ax, ay, az;
};
layout(std430, binding = 0) readonly buffer Inputs { EmberIn inputs[]; };
layout(std430, binding = 1) writeonly buffer Outputs { vec4 outputs[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(inputs.length())) return;
    EmberIn e = inputs[i];
    EmberSource s;
    s.cell = ivec3(e.cx, e.cy, e.cz);
    s.anchor = vec3(e.ax, e.ay, e.az);
    s.seed = e.seed;
    s.start = e.start;
    s.burnout = e.burnout;
    s.fuel = e.fuel;
    s.cls = e.cls;
    s.flags = e.flags;
    s.around_lo = e.around_lo;
    s.around_hi0 = e.around_hi0;
    s.around_hi1 = e.around_hi1;
    vec3 pos, colour;
    float size;
    uint kind;
    ember_slot(s, e.j, e.count, e.t, vec2(e.wind_x, e.wind_z), ivec3(e.ox, e.oy, e.oz), e.mode, e.fixed_seed != 0u, pos, size,
               colour, kind);
    outputs[2u * i] = vec4(pos, size);
    outputs[2u * i + 1u] = vec4(colour, float(kind));
}
)";

// Twenty-six 4-byte scalars, 104 bytes, in the order of the shader's struct. The test fills it by
// position, so swapping two fields of the same type here would still compile and feed the shader
// wrong values.
struct EmberIn {
    std::uint32_t j, count, seed, flags, cls, fuel, around_lo, around_hi0, around_hi1, mode, fixed_seed, pad0;
    std::int32_t cx, cy, cz, ox, oy, oz;
    float t, start, burnout, wind_x, wind_z, ax, ay, az;
};

// Each index has an input for the shader and a source and context for the processor, all
// describing one slot. The processor gets the cell itself and the shader its unpacked record, so
// the comparison also covers how the record packs the around word.
TEST(FireSlotsGpu, EmberSlotsOfTheShaderEqualTheProcessors) {
    SlotProgram gpu;
    ASSERT_NO_FATAL_FAILURE(gpu.build(EMBER_MAIN));

    // 10,000 random slots of burning cells (open, on fuel, enclosed), torches and magma tops,
    // lit, igniting and burnt out, in chunks on both sides of 0.
    constexpr std::size_t N = 10000;
    std::vector<EmberIn> in(N);
    std::vector<FlameCubeCell> sources(N);
    std::vector<SlotContext> contexts(N);
    for (std::uint32_t i = 0; i < N; ++i) {
        // Each field draws with its own k, so changing one field's range leaves the others as they
        // were. The stride of 7919 is far above the largest k, 26, so no two cells share a hash
        // input.
        const auto r = [&](std::uint32_t k) { return base::lowbias32(i * 7919u + k); };
        const auto u = [&](std::uint32_t k) { return unit_hash(i * 7919u + k); };
        const std::uint32_t what = r(1) % 8;
        FlameCubeCell& c = sources[i];
        c.x = static_cast<std::int32_t>(r(2) % 32), c.y = static_cast<std::int32_t>(r(3) % 32), c.z = static_cast<std::int32_t>(r(4) % 32);
        c.anchor = glm::vec3(float(c.x) + 0.5f, float(c.y), float(c.z) + 0.5f);
        c.seed = r(5);
        c.start = 3600.0f * u(6);
        // About one cell in three burns out within 20 seconds of its start; an infinite burnout
        // marks the rest, which never do.
        c.burnout = r(7) % 3 == 0 ? wrap_fire(c.start + 20.0f * u(8)) : INFINITY;
        c.fuel = static_cast<std::uint8_t>(r(9) % 7);
        c.cls = static_cast<std::uint8_t>(r(10) % 13);
        c.flags = static_cast<std::uint8_t>(r(11) % 4);  // steady and igniting at random
        // The around word: random fuel, solid and open bits, an enclosed cell's far words in one of three.
        c.around = (std::uint64_t{r(12)} & 0xFFFF) | (r(13) % 3 == 0 ? (std::uint64_t{r(14)} << 16 | std::uint64_t{r(15)} << 48) &
                                                                        ~(std::uint64_t{3} << 46)
                                                                  : 0);
        // Of eight values, six keep the random burning cell, 6 replaces it whole with a torch and
        // 7 turns it into a magma top. This has to come before the time and the record are made,
        // since both read the finished cell.
        if (what == 6) {
            c = torch_flame_cell({static_cast<std::int32_t>(r(16) % 8) - 4, 1, -2}, {c.x, c.y, c.z});
        } else if (what == 7) {
            c.flags = FLAME_STEADY | FLAME_MAGMA;
            c.around = 0;
            c.burnout = INFINITY;
            // Lifts the anchor from the bottom of the cell to its top while the cell itself stays:
            // a cell at y 5 then has its anchor at 6.
            c.anchor.y += 1.0f;
        }
        SlotContext& x = contexts[i];
        x.wind = glm::vec2(4.0f * u(17) - 2.0f, 4.0f * u(18) - 2.0f);
        // Origins are whole multiples of the chunk size of 32: x and z run from -256 to 224 and y
        // from -64 to 32, so that negative world coordinates are exercised as well.
        x.origin = glm::ivec3(static_cast<std::int32_t>(r(19) % 16) - 8, static_cast<std::int32_t>(r(20) % 4) - 2,
                              static_cast<std::int32_t>(r(21) % 16) - 8) * 32;
        x.mode = static_cast<std::uint8_t>(r(22) % 2);
        x.fixed_seed = r(23) % 5 == 0;
        const std::uint32_t count = 1 + r(24) % 40;
        // From one second before the cell's start to 39 seconds after it, which takes in slots
        // before lighting and, for the cells that burn out within 20 seconds, slots after the end.
        const float t = wrap_fire(c.start - 1.0f + 40.0f * u(25));
        const auto rec = flame_cell_record(c);
        std::uint32_t words[8];
        std::memcpy(words, rec.data(), sizeof words);
        // The shader is given -1 for a burnout that never comes, while the processor's cell keeps
        // infinity. The three around words are the last three of the eight in the packed record,
        // passed on unchanged.
        in[i] = {r(26) % count, count, c.seed, c.flags, c.cls, c.fuel, words[5], words[6], words[7], x.mode, x.fixed_seed ? 1u : 0u, 0,
                 c.x, c.y, c.z, x.origin.x, x.origin.y, x.origin.z,
                 t, c.start, std::isfinite(c.burnout) ? c.burnout : -1.0f, x.wind.x, x.wind.y, c.anchor.x, c.anchor.y, c.anchor.z};
    }
    const auto out = gpu.run(in);
    ASSERT_EQ(out.size(), N);
    SlotCompare cmp;
    for (std::size_t i = 0; i < N; ++i) {
        cmp.add(out[i].data(), ember_slot_light(sources[i], in[i].j, in[i].count, in[i].t, contexts[i]));
    }
    EXPECT_EQ(cmp.kind_mismatches, 0u) << "slots whose kind differs";
    EXPECT_GT(cmp.shown, N / 10) << "a good share of the random slots shows an ember";
    EXPECT_LE(cmp.worst, 1e-4f) << "the largest difference, relative above 1";
    EXPECT_FALSE(gpu.dev->take_error());
}

// The leap is one number, spread over the first vec4, and the test reads only its first component.
// The second vec4 is filled with zeros merely to keep the two-per-input layout that run reads
// back.
constexpr const char* LEAP_MAIN = R"(
layout(local_size_x = 64) in;
struct LeapIn {
    uint seed, pad0;
    float t, pad1;
};
layout(std430, binding = 0) readonly buffer Inputs { LeapIn inputs[]; };
layout(std430, binding = 1) writeonly buffer Outputs { vec4 outputs[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(inputs.length())) return;
    outputs[2u * i] = vec4(flame_leap(inputs[i].seed, inputs[i].t));
    outputs[2u * i + 1u] = vec4(0.0);
}
)";

struct LeapIn {
    std::uint32_t seed, pad0;
    float t, pad1;
};

// The correlation of two series: 1 when they rise and fall together, near 0 when unrelated, -1
// when opposed. Both must have the same length, and neither may be constant, since the divisor
// would then be zero.
double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0.0, mb = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) ma += a[k], mb += b[k];
    ma /= static_cast<double>(a.size()), mb /= static_cast<double>(b.size());
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        ab += (a[k] - ma) * (b[k] - mb), aa += (a[k] - ma) * (a[k] - ma), bb += (b[k] - mb) * (b[k] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// Runs each cell's leap as a time series, then asks two things: that pairs of cells do not move
// together, and that each series really moves.
TEST(FireSlotsGpu, NeighbouringFlamesLeapOnBeatsOfTheirOwn) {
    SlotProgram gpu;
    ASSERT_NO_FATAL_FAILURE(gpu.build(LEAP_MAIN));
    // Sixteen cells' seeds over two seconds of frames, as a recorded sequence sees them.
    constexpr std::size_t CELLS = 16, FRAMES = 120;
    std::vector<LeapIn> in;
    for (std::uint32_t c = 0; c < CELLS; ++c)
        for (std::uint32_t f = 0; f < FRAMES; ++f) in.push_back({base::lowbias32(c * 0x9E37u + 11u), 0, 30.0f + float(f) / 60.0f, 0.0f});
    const auto out = gpu.run(in);
    ASSERT_EQ(out.size(), in.size());
    std::vector<std::vector<double>> series(CELLS);
    double change = 0.0;
    for (std::size_t c = 0; c < CELLS; ++c) {
        for (std::size_t f = 0; f < FRAMES; ++f) {
            // The inputs were pushed cell by cell, so a cell's frames lie side by side: cell 2,
            // frame 5 is result 245.
            const float v = out[c * FRAMES + f][0];
            ASSERT_TRUE(v > -1.0f && v < 1.0f) << v;
            series[c].push_back(v);
        }
        // Twelve frames at 60 a second are a fifth of a second. The first twelve have no earlier
        // partner, which leaves 108 differences a cell, the count the mean divides by.
        for (std::size_t f = 12; f < FRAMES; ++f) change += std::fabs(series[c][f] - series[c][f - 12]);
    }
    change /= static_cast<double>(CELLS * (FRAMES - 12));
    std::vector<double> rs;
    for (std::size_t a = 0; a < CELLS; ++a)
        for (std::size_t b = a + 1; b < CELLS; ++b) rs.push_back(pearson(series[a], series[b]));
    // Sixteen cells make 120 pairs. The middle one is judged rather than the largest, because over
    // only two seconds a few pairs may line up by chance.
    std::sort(rs.begin(), rs.end());
    EXPECT_LE(rs[rs.size() / 2], 0.3) << "the median correlation of two cells' leaps";
    EXPECT_GE(change, 0.15) << "the mean change of a leap over a fifth of a second";
    EXPECT_FALSE(gpu.dev->take_error());
}

// The anchor's height is taken from the cell's own bottom, so the input carries only its x and z.
// `steady` is an int for want of a bool in buffer blocks.
constexpr const char* THROWN_MAIN = R"(
layout(local_size_x = 64) in;
struct ThrownIn {
    uint seed, drop, j, n;
    int cx, cy, cz, steady;
    float t, start, ax, az;
};
layout(std430, binding = 0) readonly buffer Inputs { ThrownIn inputs[]; };
layout(std430, binding = 1) writeonly buffer Outputs { vec4 outputs[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(inputs.length())) return;
    ThrownIn e = inputs[i];
    vec3 pos, colour;
    float size;
    uint kind;
    thrown_ember(vec3(e.ax, float(e.cy), e.az), ivec3(e.cx, e.cy, e.cz), e.seed, e.drop, false, false, e.steady != 0, e.start,
                 -1.0, e.seed, e.j, e.n, e.t, ivec3(0), pos, size, colour, kind);
    outputs[2u * i] = vec4(pos, size);
    outputs[2u * i + 1u] = vec4(colour, float(kind));
}
)";

struct ThrownIn {
    std::uint32_t seed, drop, j, n;
    std::int32_t cx, cy, cz, steady;
    float t, start, ax, az;
};

TEST(FireSlotsGpu, ThrownEmbersFlyFromOverTheFlameAndRestOnTheirFloor) {
    SlotProgram gpu;
    ASSERT_NO_FATAL_FAILURE(gpu.build(THROWN_MAIN));
    // The cell's bottom is at y 10, so a drop of 0 puts the floor at 10 and a drop of 3 at 7. A
    // drop of 5 stands for no floor found, and its infinite depth switches the floor checks off.
    const struct {
        std::uint32_t drop;
        float floor;  // below the cell's own bottom, where its embers come to rest; none past 4
    } cases[] = {{0, 0.0f}, {3, 3.0f}, {5, INFINITY}};
    for (const auto& c : cases) {
        // Three embers a cell of many steady cells, every 1/60 s over a minute of fire clock.
        std::vector<ThrownIn> in;
        // Sixteen cells, three slots and 600 times a tenth of a second apart give 28,800 results
        // for each drop, covering the clock from 100 to just under 160 seconds.
        for (std::uint32_t cell = 0; cell < 16; ++cell)
            for (std::uint32_t j = 0; j < 3; ++j)
                for (std::uint32_t f = 0; f < 600; ++f)
                    in.push_back({base::lowbias32(cell + 77u), c.drop, j, 3, 4, 10, 6, 1, 100.0f + float(f) / 10.0f, 0.0f, 4.5f, 6.5f});
        const auto out = gpu.run(in);
        ASSERT_EQ(out.size(), in.size());
        std::size_t shown = 0, below = 0, far = 0, clear = 0;
        float lowest = INFINITY, highest = -INFINITY;
        for (const auto& g : out) {
            if (g[7] != 0.0f) continue;
            ++shown;
            lowest = std::min(lowest, g[1]);
            highest = std::max(highest, g[1]);
            EXPECT_FLOAT_EQ(g[3], 0.05f);
            EXPECT_GT(g[4], g[6]) << "a warm speck, redder than it is blue";
            // The small margin forgives float rounding for an ember lying on its floor. With an
            // infinite floor the limit is minus infinity, so nothing is counted in that case.
            if (g[1] < 10.0f - c.floor - 1e-3f) ++below;
            // Distances are level ones from the middle of the cell at (4.5, 6.5). Half a block
            // reaches the cell's sides, and one and a half lies a full block beyond them; every
            // ember counted as clear is also counted as far.
            if (std::hypot(g[0] - 4.5f, g[2] - 6.5f) > 0.5f) ++far;
            if (std::hypot(g[0] - 4.5f, g[2] - 6.5f) > 1.5f) ++clear;
        }
        const double share = static_cast<double>(shown) / static_cast<double>(out.size());
        // 2.4 a second is more than three 4 s slots hold, so each slot holds one, living 3.2 to 4 s.
        EXPECT_NEAR(share, 3.6 / 4.0, 0.05) << "drop " << c.drop;
        // The bound comes to about 11.717, some 1.72 blocks over the cell's bottom, and is the
        // same for every drop because the floor has no bearing on how high an ember rises.
        EXPECT_LE(highest, 10.0f + 0.9f + 16.0f / 19.6f + 1e-3f) << "drop " << c.drop;
        EXPECT_GT(far, shown / 4) << "many fly clear of their cell's column, drop " << c.drop;
        // Thrown out at up to 3.5 m/s, a good share come down well beyond the flames around.
        EXPECT_GT(clear, shown / 4) << "many land more than a block beyond their cell, drop " << c.drop;
        if (std::isfinite(c.floor)) {
            EXPECT_EQ(below, 0u) << "none sinks under its floor, drop " << c.drop;
            // Together with the count of none below, this shows that the floor is actually
            // reached: embers that died in the air above it would pass the first check and fail
            // this one.
            EXPECT_NEAR(lowest, 10.0f - c.floor, 1e-3f) << "they come to rest on it, drop " << c.drop;
        } else {
            EXPECT_LT(lowest, 10.0f - 5.0f) << "with no floor within five cells they fall on";
        }
    }
    EXPECT_FALSE(gpu.dev->take_error());
}

// A world of its own for the thrown embers: ground up to y 6 (its top at 7) and a 3 x 3 roof at
// y 9 round (4, 9, 6), the block the fire stands on in the middle.
constexpr const char* ROOF_WORLD = R"(
#define THROWN_EMBER_SOLID(c) ((c).y <= 6 || ((c).y == 9 && abs((c).x - 4) <= 1 && abs((c).z - 6) <= 1))
)";

// Every input says drop 0, a floor right under the fire. An ember found lying at 7 must therefore
// have got its floor from the solid test of the world defined above, at the place where it came
// down.
TEST(FireSlotsGpu, ThrownEmbersComeDownOnTheGroundWhereTheyLand) {
    SlotProgram gpu;
    ASSERT_NO_FATAL_FAILURE(gpu.build(THROWN_MAIN, ROOF_WORLD));
    // A fire in the middle of the roof (its own floor at 10): over a minute, embers that fly off the
    // roof fall three cells on to the ground rather than resting in the air at the roof's height.
    std::vector<ThrownIn> in;
    for (std::uint32_t cell = 0; cell < 16; ++cell)
        for (std::uint32_t j = 0; j < 3; ++j)
            for (std::uint32_t f = 0; f < 600; ++f)
                in.push_back({base::lowbias32(cell + 77u), 0, j, 3, 4, 10, 6, 1, 100.0f + float(f) / 10.0f, 0.0f, 4.5f, 6.5f});
    const auto out = gpu.run(in);
    ASSERT_EQ(out.size(), in.size());
    std::size_t shown = 0, on_roof = 0, hovering = 0, on_ground = 0, below = 0;
    for (const auto& g : out) {
        if (g[7] != 0.0f) continue;
        ++shown;
        // The roof's blocks 3 to 5 in x and 5 to 7 in z cover 3 up to 6 and 5 up to 8 in
        // coordinates, so an ember at x 5.9 is still over it and one at 6.0 is beside it.
        const bool over_roof = g[0] >= 3.0f && g[0] < 6.0f && g[2] >= 5.0f && g[2] < 8.0f;
        // The roof's top is at 10 and the ground's at 7, and an ember at either height within
        // 0.0001 counts as resting there. At roof height the position decides between a proper
        // rest and one in mid-air.
        if (std::fabs(g[1] - 10.0f) < 1e-4f) ++(over_roof ? on_roof : hovering);
        if (std::fabs(g[1] - 7.0f) < 1e-4f) ++on_ground;
        if (g[1] < 7.0f - 1e-3f) ++below;
    }
    // The counts expected to be zero would hold for an empty result as well, so enough visible
    // embers are demanded first.
    EXPECT_GT(shown, 1000u);
    EXPECT_EQ(hovering, 0u) << "embers resting at the roof's height beside it";
    EXPECT_GT(on_ground, shown / 50) << "embers resting on the ground";
    EXPECT_EQ(below, 0u) << "embers under the ground";
    EXPECT_GT(on_roof, 0u) << "embers that stay on the roof rest on it";
    EXPECT_FALSE(gpu.dev->take_error());
}

}  // namespace
}  // namespace client::fire
