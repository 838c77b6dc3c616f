/*
 * Computes the texture images for the block layers from a table of styles and writes them as JPEG
 * files under blocks/. For each texel the style's pattern function returns a Sample, and
 * make_layer turns its height, colour position, accent weight and coverage into albedo, roughness
 * and the optional maps, then derives normals from the finished heights. Noise is seeded from
 * hashed style names, not from a clock or a shared generator, so a layer does not depend on which
 * others are made or in what order. A style may borrow its structure from a twin and change only
 * its colours and marks. generate_blocks first checks the table against the client's slot names,
 * then runs one job per style.
 */
#include "tools/asset_gen/blocks.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/materials/layer_names.hpp"
#include "tools/asset_gen/encode.hpp"
#include "tools/asset_gen/jobs.hpp"
#include "tools/asset_gen/noise.hpp"

namespace tools::asset_gen {

namespace {

// Taken from the client's own constant, so the written images follow any change to it. Patterns
// work in tile units from 0 to 1, not in texels.
constexpr std::uint32_t SIDE = client::materials::LAYER_SOURCE_SIDE;

// Kept as floats on the 0 to 255 scale, so make_layer blends in sRGB space and rounds once, in
// to_byte.
struct Rgb {
    float r, g, b;  // sRGB bytes
};

// A new pattern needs a sampler and a case in pattern_sample. Leaves also decides whether an
// opacity file exists, both in make_layer and in block_layer_files.
enum class Pattern : std::uint8_t {
    Noise,    // cloudy ground and rock
    Cells,    // stones or crystals with joints between them
    Bricks,   // bonded courses with mortar
    Planks,   // boards with grain and seams
    Bark,     // vertical grooves
    Rings,    // a sawn log end
    Leaves,   // leaf clusters with gaps (opacity)
    Ore,      // rock with mineral clusters
    Tiles,    // cut slabs
    Bands,    // sediment layers
    TntSide,  // sticks with a paper band
    TntTop,   // stick ends around a fuse
    Grate,    // a metal frame with openings
    Panel,    // plated metal with rivets
    Lantern,  // a frame around glowing panes
};

// Replaces the pattern's accent weight in the albedo only, so a marked style can still share the
// other maps with its twin.
enum class Marks : std::uint8_t { None, Birch };

// When twin is set, only name, the three colours and marks are read from the row itself; pattern,
// cells, speck, rough, bump, ao and displacement come from the twin's row. Changing those in a
// twinned row has no effect on the images.
struct Style {
    std::string_view name;
    Pattern pattern;
    // Samplers read this differently: Bricks takes it as rows and half of it as columns, so there
    // it must be at least 2, and even for the bond to carry on across the tile edge. TntTop also
    // halves it.
    int cells;       // base feature count across the tile
    Rgb dark;        // colour at t = 0
    Rgb light;       // colour at t = 1
    Rgb accent;      // joints, clusters, glow, bands
    float speck;     // share of accent speckles in noise patterns
    float rough;     // mean roughness
    float bump;      // normal strength
    bool ao;
    bool displacement;
    std::string_view twin;  // shares normal, roughness, ao and displacement with this slot
    Marks marks = Marks::None;
};

// One row per layer slot, in slot order. Colours are what the block looks like
// in daylight: the scene checks measure them.
constexpr std::array<Style, client::materials::LAYER_COUNT> STYLES{{
    {"stone", Pattern::Noise, 6, {108, 108, 110}, {156, 156, 158}, {90, 90, 92}, 0.08f, 0.78f, 3.0f, true, true, {}},
    {"dirt", Pattern::Noise, 8, {86, 60, 40}, {132, 96, 64}, {70, 50, 34}, 0.10f, 0.92f, 2.5f, true, false, {}},
    // A warm, yellow-leaning green: torch light is about 1.86 times as red as it is green, so grass
    // whose mean linear red falls under 0.54 of its green reads greener than red beside a torch
    // (these colours give 0.55).
    {"grass", Pattern::Noise, 24, {76, 112, 36}, {130, 164, 60}, {159, 178, 70}, 0.10f, 0.88f, 2.0f, true, false, {}},
    {"sand", Pattern::Noise, 12, {206, 190, 148}, {238, 226, 188}, {180, 166, 130}, 0.06f, 0.90f, 1.5f, true, false, {}},
    {"gravel", Pattern::Cells, 14, {102, 98, 94}, {164, 158, 150}, {76, 72, 70}, 0.0f, 0.86f, 4.0f, true, false, {}},
    {"planks", Pattern::Planks, 4, {140, 102, 58}, {188, 146, 90}, {96, 68, 40}, 0.0f, 0.70f, 2.5f, true, false, {}},
    {"bricks", Pattern::Bricks, 8, {132, 58, 44}, {176, 88, 64}, {184, 176, 164}, 0.0f, 0.82f, 4.0f, true, true, {}},
    {"cobblestone", Pattern::Cells, 6, {98, 98, 98}, {156, 156, 154}, {66, 66, 66}, 0.0f, 0.84f, 5.0f, true, true, {}},
    {"bark", Pattern::Bark, 12, {62, 44, 28}, {108, 80, 52}, {50, 36, 24}, 0.0f, 0.90f, 4.0f, true, false, {}},
    {"tree_end", Pattern::Rings, 14, {160, 122, 74}, {200, 164, 108}, {84, 60, 38}, 0.0f, 0.74f, 1.5f, true, false, {}},
    {"leaves", Pattern::Leaves, 10, {46, 96, 34}, {84, 146, 54}, {40, 80, 30}, 0.0f, 0.80f, 3.0f, true, false, {}},
    {"snow", Pattern::Noise, 8, {238, 242, 248}, {252, 253, 255}, {255, 255, 255}, 0.05f, 0.60f, 1.0f, true, false, {}},
    {"ice", Pattern::Cells, 4, {148, 188, 224}, {186, 216, 242}, {226, 240, 252}, 0.0f, 0.12f, 0.8f, false, false, {}},
    {"clay", Pattern::Noise, 6, {146, 152, 162}, {174, 180, 190}, {130, 136, 146}, 0.04f, 0.70f, 1.2f, true, false, {}},
    {"mud", Pattern::Noise, 6, {64, 50, 38}, {96, 76, 58}, {52, 40, 30}, 0.06f, 0.45f, 1.5f, true, false, {}},
    {"stone_bricks", Pattern::Bricks, 4, {112, 112, 112}, {146, 146, 146}, {82, 82, 82}, 0.0f, 0.80f, 4.0f, true, true, {}},
    {"deepslate", Pattern::Noise, 10, {56, 56, 62}, {88, 88, 94}, {44, 44, 50}, 0.10f, 0.80f, 3.0f, true, true, {}},
    {"sandstone", Pattern::Bands, 14, {200, 180, 128}, {228, 212, 160}, {184, 164, 116}, 0.0f, 0.84f, 2.0f, true, true, {}},
    {"polished_stone", Pattern::Tiles, 2, {146, 146, 148}, {170, 170, 172}, {112, 112, 114}, 0.0f, 0.35f, 1.5f, true, true, {}},
    {"concrete", Pattern::Noise, 16, {156, 156, 154}, {180, 180, 178}, {140, 140, 138}, 0.04f, 0.75f, 0.8f, true, true, {}},
    {"moss", Pattern::Noise, 20, {64, 94, 38}, {104, 136, 58}, {120, 150, 66}, 0.10f, 0.95f, 2.5f, true, false, {}},
    {"tnt_side", Pattern::TntSide, 4, {168, 36, 28}, {214, 64, 46}, {232, 228, 214}, 0.0f, 0.80f, 2.0f, true, false, {}},
    {"tnt_top", Pattern::TntTop, 4, {168, 36, 28}, {210, 60, 44}, {54, 44, 36}, 0.0f, 0.80f, 2.0f, true, false, {}},
    {"spring_top", Pattern::Grate, 4, {78, 104, 132}, {128, 156, 186}, {52, 124, 198}, 0.0f, 0.40f, 3.0f, true, false, {}},
    {"spring_side", Pattern::Panel, 2, {86, 106, 126}, {124, 144, 164}, {56, 120, 190}, 0.0f, 0.45f, 2.5f, true, false, {}},
    {"drain_top", Pattern::Grate, 5, {58, 60, 64}, {96, 98, 102}, {18, 18, 20}, 0.0f, 0.45f, 3.0f, true, false, {}},
    {"drain_side", Pattern::Panel, 2, {76, 78, 82}, {112, 114, 118}, {40, 40, 44}, 0.0f, 0.50f, 2.5f, true, false, {}},
    {"lantern", Pattern::Lantern, 2, {44, 38, 32}, {74, 64, 52}, {255, 206, 118}, 0.0f, 0.50f, 2.0f, false, false, {}},
    {"glow_crystal", Pattern::Cells, 5, {104, 186, 222}, {184, 238, 255}, {236, 252, 255}, 0.0f, 0.15f, 2.0f, false, false, {}},
    {"magma", Pattern::Cells, 7, {56, 22, 14}, {92, 40, 24}, {255, 138, 36}, 0.0f, 0.60f, 3.0f, false, false, {}},
    {"granite", Pattern::Noise, 10, {148, 102, 86}, {184, 136, 116}, {70, 60, 58}, 0.22f, 0.60f, 1.5f, true, true, {}},
    {"tuff", Pattern::Noise, 12, {100, 102, 92}, {130, 132, 120}, {84, 86, 78}, 0.15f, 0.86f, 2.5f, true, true, {}},
    {"dripstone", Pattern::Bark, 10, {124, 98, 78}, {162, 134, 110}, {108, 86, 68}, 0.0f, 0.76f, 3.0f, true, true, {}},
    {"coal_ore", Pattern::Ore, 7, {108, 108, 110}, {154, 154, 156}, {28, 28, 30}, 0.0f, 0.78f, 3.0f, true, true, {}},
    {"copper_ore", Pattern::Ore, 7, {108, 108, 110}, {154, 154, 156}, {196, 112, 70}, 0.0f, 0.74f, 3.0f, true, true, {}},
    {"iron_ore", Pattern::Ore, 7, {108, 108, 110}, {154, 154, 156}, {206, 172, 142}, 0.0f, 0.74f, 3.0f, true, true, {}},
    {"gold_ore", Pattern::Ore, 7, {108, 108, 110}, {154, 154, 156}, {242, 202, 60}, 0.0f, 0.70f, 3.0f, true, true, {}},
    {"diamond_ore", Pattern::Ore, 7, {108, 108, 110}, {154, 154, 156}, {104, 230, 220}, 0.0f, 0.70f, 3.0f, true, true, {}},
    {"red_sand", Pattern::Noise, 12, {176, 92, 42}, {208, 122, 64}, {150, 78, 36}, 0.06f, 0.90f, 1.5f, true, false, "sand"},
    {"red_sandstone", Pattern::Bands, 14, {164, 84, 40}, {196, 112, 58}, {150, 76, 36}, 0.0f, 0.84f, 2.0f, true, true, "sandstone"},
    {"salt_crust", Pattern::Cells, 9, {222, 218, 208}, {244, 242, 236}, {196, 190, 178}, 0.0f, 0.70f, 2.0f, true, false, {}},
    {"grass_lush", Pattern::Noise, 24, {40, 116, 32}, {78, 170, 50}, {96, 186, 60}, 0.10f, 0.88f, 2.0f, true, false, "grass"},
    {"grass_dry", Pattern::Noise, 24, {128, 128, 60}, {178, 168, 92}, {190, 178, 104}, 0.10f, 0.88f, 2.0f, true, false, "grass"},
    {"leaves_dry", Pattern::Leaves, 10, {134, 102, 36}, {184, 144, 58}, {120, 90, 30}, 0.0f, 0.80f, 3.0f, true, false, "leaves"},
    {"red_earth", Pattern::Noise, 8, {122, 56, 36}, {162, 84, 54}, {104, 46, 30}, 0.10f, 0.90f, 2.5f, true, false, {}},
    {"pale_dirt", Pattern::Noise, 8, {146, 120, 92}, {180, 154, 124}, {128, 104, 80}, 0.10f, 0.90f, 2.5f, true, false, {}},
    {"birch_bark", Pattern::Bark, 12, {206, 202, 190}, {242, 238, 228}, {46, 42, 38}, 0.0f, 0.90f, 4.0f, true, false, "bark", Marks::Birch},
}};

// What a pattern gives at one texel: height, colour position, accent weight, coverage.
struct Sample {
    // A sampler sets only what it needs; the defaults mean mid height, mid colour, no accent and
    // full coverage.
    float h = 0.5f;
    float t = 0.5f;
    float acc = 0.0f;
    float alpha = 1.0f;
};

// Distance-to-edge weight: 0 inside a joint of half-width `w`, 1 beyond w + soft.
float joint(float e, float w, float soft) { return smooth(clamp01((e - w) / soft)); }

// Expects a fraction from 0 to 1 and gives 0 at either end and 0.5 in the middle. Where cells
// repeat k times, callers divide by k to get the distance in tile units.
float edge_dist(float f) { return f < 0.5f ? f : 1.0f - f; }

// Broad noise sets the height, while the colour also takes fine grain of up to 0.125 either way.
// The grain is left out of the height, so it tints the surface without roughening the normals.
Sample noise_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float f = fbm(seed, u, v, s.cells, 6);
    const float fine = value_noise(seed ^ 0x51u, u * 256.0f, v * 256.0f, 256, 256);
    Sample out;
    out.h = f;
    out.t = clamp01((f - 0.5f) * 1.8f + 0.5f + (fine - 0.5f) * 0.25f);
    if (s.speck > 0.0f) {
        const float sp = value_noise(seed ^ 0x77u, u * 128.0f, v * 128.0f, 128, 128);
        const float thresh = 1.0f - s.speck;
        // The weight is full two thirds of the way from the threshold to 1. With speck 0.10 the
        // threshold is 0.90, so 0.94 gives 0.6 and anything from about 0.967 gives 1.
        if (sp > thresh) out.acc = clamp01((sp - thresh) / s.speck * 1.5f);
    }
    return out;
}

// The gap between the two cell distances serves as the distance to a joint: m is 0 up to 0.04 and
// 1 from 0.26. Joints sink to height 0 and take the full accent, which is how magma gets bright
// cracks between dark plates.
Sample cells_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const Cellular c = cellular(seed, u, v, s.cells);
    const float n = fbm(seed + 1, u, v, s.cells * 4, 3);
    const float m = joint(c.f2 - c.f1, 0.04f, 0.22f);
    Sample out;
    out.h = m * (0.65f + 0.35f * c.id) * (0.8f + 0.2f * n);
    out.t = clamp01(0.55f * c.id + 0.45f * n);
    out.acc = 1.0f - m;
    return out;
}

// Bricks are twice as wide as they are tall, with odd rows shifted by half a brick.
Sample bricks_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const int rows = s.cells;
    const int cols = s.cells / 2;
    const float y = v * static_cast<float>(rows);
    const std::int64_t row = ifloor(y);
    const float x = u * static_cast<float>(cols) + ((row & 1) != 0 ? 0.5f : 0.0f);
    // On a shifted row x runs past the last column: with 4 columns it reaches nearly 4.5, and
    // column 4 wraps to 0. The two halves of the brick cut by the tile edge then share one id and
    // so one tint.
    const std::int64_t col = wrap(ifloor(x), cols);
    // Dividing by the column and row counts puts both distances in tile units, so upright and
    // level mortar lines come out equally wide although the bricks are not square.
    const float ex = edge_dist(fract(x)) / static_cast<float>(cols);
    const float ey = edge_dist(fract(y)) / static_cast<float>(rows);
    const float e = ex < ey ? ex : ey;
    const float m = joint(e, 0.006f, 0.008f);
    const float id = hash01(seed, row, col);
    const float n = fbm(seed + 2, u, v, 16, 4);
    Sample out;
    out.h = m * (0.75f + 0.25f * n);
    out.t = clamp01(0.5f * id + 0.5f * n);
    out.acc = 1.0f - m;
    return out;
}

// The boards lie along u and are stacked along v. Grain is seeded per board, so it breaks at the
// seams, while wave runs on across them.
Sample planks_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const int rows = s.cells;
    const float y = v * static_cast<float>(rows);
    const std::int64_t board = wrap(ifloor(y), rows);
    const float grain = fbm(seed + static_cast<std::uint64_t>(board), u, v, 2, 4, 0.5f, 4 * rows);
    const float wave = fbm(seed + 9, u, v, 2, 3, 0.5f, 8 * rows);
    // Folding the summed noise into a sawtooth and then a triangle draws contour lines. The
    // triangle gives 0 at both ends of the sawtooth, so the wrap from 1 back to 0 leaves no hard
    // edge.
    const float saw = fract((grain + wave) * 5.0f);
    const float line = 1.0f - std::fabs(2.0f * saw - 1.0f);
    // Moves the board's one end joint to its own place along u, so the joints of neighbouring
    // boards do not line up.
    const float offset = hash01(seed, board, 7);
    const float ex = edge_dist(fract(u + offset));
    const float ey = edge_dist(fract(y)) / static_cast<float>(rows);
    const float m = joint(ey, 0.002f, 0.006f) * joint(ex, 0.002f, 0.006f);
    Sample out;
    out.h = m * (0.9f + 0.05f * line + 0.05f * wave);
    out.t = clamp01(0.35f * hash01(seed, board, 3) + 0.4f * line + 0.25f * wave);
    out.acc = (1.0f - m) * 0.8f;
    return out;
}

// The noise is called with u and v swapped to turn its stretched direction upright.
Sample bark_sample(const Style& s, std::uint64_t seed, float u, float v) {
    // Grooves run along v: few cells along v, many across u.
    const float g = fbm(seed, v, u, 3, 5, 0.5f, 4);
    const float across = fbm(seed + 4, v, u, 2, 4, 0.55f, s.cells / 2);
    // Ridges form where the noise passes through 0.5 and grooves at both extremes: 0.5 gives 1,
    // while 0.1 and 0.9 both give 0.2.
    const float ridge = 1.0f - std::fabs(2.0f * across - 1.0f);
    Sample out;
    out.h = clamp01(0.7f * ridge + 0.3f * g);
    out.t = clamp01(0.75f * ridge + 0.25f * g);
    // Only deep grooves are tinted, and at most by half: a ridge value of 0.1 gives 0.3 and 0
    // gives 0.5.
    out.acc = ridge < 0.25f ? (0.25f - ridge) * 2.0f : 0.0f;
    return out;
}

// Noise shifts the radius by up to 0.015 either way, so the rings and the rim wobble together.
Sample rings_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float n = fbm(seed, u, v, 4, 4);
    const float r = std::sqrt(dx * dx + dy * dy) + 0.03f * (n - 0.5f);
    const float ring = fract(r * static_cast<float>(s.cells));
    const float tri = 1.0f - std::fabs(2.0f * ring - 1.0f);
    Sample out;
    out.h = 0.55f + 0.25f * tri;
    out.t = clamp01(0.3f + 0.6f * tri + 0.1f * n);
    // Beyond this radius the end grain gives way to a rim. Full accent hides the ring colours
    // there, and the height is replaced so that the rings do not show through in the normals. The
    // corners lie about 0.71 from the centre, so they are rim too.
    if (r > 0.45f) {
        out.acc = 1.0f;
        out.h = 0.4f + 0.3f * n;
    }
    return out;
}

// Two sets of leaf clusters with different cell counts overlap, and the one with the stronger
// cover at a texel supplies its tint.
Sample leaves_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const Cellular a = cellular(seed, u, v, s.cells);
    const Cellular b = cellular(seed + 1, u, v, s.cells + 4);
    const float ra = 0.5f + 0.2f * a.id;
    const float rb = 0.45f + 0.2f * b.id;
    const float ca = clamp01((ra - a.f1) * 6.0f);
    const float cb = clamp01((rb - b.f1) * 6.0f);
    const bool front = ca >= cb;
    const float cover = front ? ca : cb;
    const float fine = value_noise(seed ^ 0x33u, u * 128.0f, v * 128.0f, 128, 128);
    Sample out;
    // Coverage is all or nothing. Gaps drop to height 0, but t is still computed from the leaf
    // ids, so the albedo under a gap keeps a leaf colour.
    out.alpha = cover > 0.35f ? 1.0f : 0.0f;
    out.h = out.alpha * (0.4f + 0.6f * cover);
    out.t = clamp01(0.55f * (front ? a.id : b.id) + 0.3f * cover + 0.15f * fine);
    out.acc = (1.0f - cover) * out.alpha;
    return out;
}

// Starts from the plain noise rock and adds clusters to it, so the ore's speck setting also
// applies to the rock around them.
Sample ore_sample(const Style& s, std::uint64_t seed, float u, float v) {
    Sample out = noise_sample(s, seed, u, v);
    const Cellular c = cellular(seed + 5, u, v, s.cells);
    const float n = fbm(seed + 6, u, v, 32, 2);
    // The id test leaves some cells as bare rock. In the others the radius varies from 0.2 to 0.32
    // with the noise, which frays the outline.
    if (c.id < 0.5f && c.f1 < 0.2f + 0.12f * n) {
        // The weight climbs from 0 at the cluster's edge to 1 about 0.07 inside it, and the height
        // rises with it, so the clusters bulge without a step.
        out.acc = clamp01((0.2f + 0.12f * n - c.f1) * 14.0f);
        out.h = clamp01(out.h + 0.2f * out.acc);
    }
    return out;
}

// A square grid with no row offset. The joint is measured in tile units, so its width does not
// change with the number of slabs.
Sample tiles_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float k = static_cast<float>(s.cells);
    const float ex = edge_dist(fract(u * k)) / k;
    const float ey = edge_dist(fract(v * k)) / k;
    const float m = joint(ex < ey ? ex : ey, 0.003f, 0.004f);
    const float n = fbm(seed, u, v, 8, 4);
    const float id = hash01(seed, ifloor(u * k), ifloor(v * k));
    Sample out;
    out.h = m * (0.9f + 0.1f * n);
    out.t = clamp01(0.6f * n + 0.25f * id + 0.1f);
    out.acc = 1.0f - m;
    return out;
}

Sample bands_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float b = fbm(seed, u, v, 1, 5, 0.55f, s.cells);
    const float n = fbm(seed + 3, u, v, 24, 3);
    Sample out;
    out.h = clamp01(0.7f * b + 0.3f * n);
    out.t = clamp01((b - 0.5f) * 2.0f + 0.5f + (n - 0.5f) * 0.3f);
    return out;
}

// Upright sticks with a band over them. The colour position is multiplied by the stick weight, so
// seams fall to the dark colour instead of the accent, which is kept for the band.
Sample tnt_side_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float k = static_cast<float>(s.cells);
    const float stick = joint(edge_dist(fract(u * k)) / k, 0.004f, 0.01f);
    const float n = fbm(seed, u, v, 8, 4);
    Sample out;
    out.h = stick * (0.85f + 0.15f * n);
    out.t = clamp01(0.3f + 0.6f * n) * stick;
    const float band = std::fabs(v - 0.5f);
    // The band covers v from 0.34 to 0.66. It is applied after the sticks and sets a flat height,
    // so their seams do not show through it.
    if (band < 0.16f) {
        out.acc = 1.0f;
        out.h = 0.9f;
        // Two dark rules across the band.
        if (std::fabs(band - 0.12f) < 0.008f) out.acc = 0.0f, out.t = 0.0f;
    }
    return out;
}

// Round stick ends on a grid of half the cell count each way, so 4 cells give two by two. Each end
// is domed, from 0.8 at its centre to about 0.59 at its edge.
Sample tnt_top_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float k = static_cast<float>(s.cells) / 2.0f;
    const float cx = fract(u * k) - 0.5f, cy = fract(v * k) - 0.5f;
    const float r = std::sqrt(cx * cx + cy * cy);
    const float n = fbm(seed, u, v, 8, 3);
    Sample out;
    out.h = r < 0.42f ? 0.8f - r * 0.5f : 0.3f;
    out.t = clamp01(0.6f * n + (r < 0.42f ? 0.3f : 0.0f));
    const float du = u - 0.5f, dv = v - 0.5f;
    // A disc about 0.11 of the tile in radius, where the four ends meet. It comes last because it
    // overrides both the ends and the gaps between them.
    if (du * du + dv * dv < 0.012f) {
        out.acc = 1.0f;
        out.h = 0.2f;
    }
    return out;
}

// Here m is 1 inside an opening and 0 on the bars, the reverse of the brick and tile joints.
// Openings are sunk and painted in the accent colour; coverage stays at 1, so they are not
// see-through.
Sample grate_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float k = static_cast<float>(s.cells);
    const float fx = fract(u * k), fy = fract(v * k);
    const float n = fbm(seed, u, v, 16, 3);
    const float hole_x = edge_dist(fx), hole_y = edge_dist(fy);
    Sample out;
    // Measured in cell units, unlike the mortar and slab joints, so bars get thinner as cells are
    // added: 0.32 of a cell is 0.08 of the tile with 4 cells and 0.064 with 5.
    const float m = joint(hole_x < hole_y ? hole_x : hole_y, 0.16f, 0.05f);
    out.h = 0.85f - 0.75f * m + 0.1f * n;
    out.t = clamp01(n);
    out.acc = m;
    return out;
}

// Plates span the whole width and are stacked along v, which is why only the v distance is divided
// by the count. Seams show through height alone; the accent goes to a stripe along each plate's
// middle.
Sample panel_sample(const Style& s, std::uint64_t seed, float u, float v) {
    const float k = static_cast<float>(s.cells);
    const float fy = fract(v * k);
    const float e = edge_dist(fy) / k;
    const float ex = edge_dist(u);
    const float m = joint(e < ex ? e : ex, 0.006f, 0.01f);
    const float n = fbm(seed, u, v, 12, 4);
    Sample out;
    out.h = m * (0.8f + 0.2f * n);
    out.t = clamp01(0.2f + 0.7f * n);
    // Rivets near the plate corners.
    const float rx = fract(u * 8.0f) - 0.5f, ry = fract(v * k * 4.0f) - 0.5f;
    // The disc has a radius of about 0.17 of its grid cell. The outer columns are centred 0.0625
    // from the tile's sides, within the 0.07 margin.
    if (rx * rx + ry * ry < 0.03f && (ex < 0.07f || e < 0.04f)) {
        out.h = 1.0f;
        out.t = 1.0f;
    }
    if (std::fabs(fy - 0.5f) < 0.06f) out.acc = 0.85f;
    return out;
}

// A rim 0.12 wide and two crossing bars leave four panes. The bars test takes the nearer centre
// line, so either bar is enough to count as frame.
Sample lantern_sample(const Style& s, std::uint64_t seed, float u, float v) {
    (void)s;
    const float ex = edge_dist(u), ey = edge_dist(v);
    const float frame = ex < ey ? ex : ey;
    const float bars = std::fabs(u - 0.5f) < std::fabs(v - 0.5f) ? std::fabs(u - 0.5f) : std::fabs(v - 0.5f);
    const float n = fbm(seed, u, v, 8, 3);
    Sample out;
    if (frame < 0.12f || bars < 0.035f) {
        out.h = 0.9f;
        out.t = n;
    } else {
        out.h = 0.3f;
        // The panes keep at least three quarters of the accent, so noise varies the glow without
        // letting the frame colours take over.
        out.acc = clamp01(0.75f + 0.25f * n);
        out.t = n;
    }
    return out;
}

// Callers pass the structure style here, which is the twin's row when there is one.
Sample pattern_sample(const Style& s, std::uint64_t seed, float u, float v) {
    switch (s.pattern) {
        case Pattern::Noise: return noise_sample(s, seed, u, v);
        case Pattern::Cells: return cells_sample(s, seed, u, v);
        case Pattern::Bricks: return bricks_sample(s, seed, u, v);
        case Pattern::Planks: return planks_sample(s, seed, u, v);
        case Pattern::Bark: return bark_sample(s, seed, u, v);
        case Pattern::Rings: return rings_sample(s, seed, u, v);
        case Pattern::Leaves: return leaves_sample(s, seed, u, v);
        case Pattern::Ore: return ore_sample(s, seed, u, v);
        case Pattern::Tiles: return tiles_sample(s, seed, u, v);
        case Pattern::Bands: return bands_sample(s, seed, u, v);
        case Pattern::TntSide: return tnt_side_sample(s, seed, u, v);
        case Pattern::TntTop: return tnt_top_sample(s, seed, u, v);
        case Pattern::Grate: return grate_sample(s, seed, u, v);
        case Pattern::Panel: return panel_sample(s, seed, u, v);
        case Pattern::Lantern: return lantern_sample(s, seed, u, v);
    }
    return {};
}

// Clamps before converting, because blends and noise may overshoot the byte range. The added half
// is for rounding to nearest.
std::uint8_t to_byte(float v) {
    const float c = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return base::saturating_cast<std::uint8_t>(c + 0.5f);
}

// A name that matches no row gives the first one, so a twin must be spelled exactly as its row.
// The lookup goes one step only: a twin's own twin is not followed, and the rows now used as twins
// have none.
const Style& style_named(std::string_view name) {
    for (const Style& s : STYLES) {
        if (s.name == name) return s;
    }
    return STYLES[0];
}

// Images are stored row by row. An empty ao, displacement or opacity means that the layer has no
// such map; make_layer and write_layer both test for that rather than reading the flags again.
struct LayerImages {
    std::vector<std::uint8_t> albedo;  // RGB
    std::vector<std::uint8_t> normal;  // RGB
    std::vector<std::uint8_t> roughness, ao, displacement, opacity;  // grey
};

// Birch lenticels: short dark dashes across the trunk, albedo only.
float birch_marks(std::uint64_t seed, float u, float v) {
    // Marks start at 0.7 and are at full strength from about 0.78.
    const float d = fbm(seed ^ 0xb1u, u, v, 6, 2, 0.5f, 6);
    return d > 0.7f ? clamp01((d - 0.7f) * 12.0f) : 0.0f;
}

LayerImages make_layer(const Style& style) {
    // The structure (heights, roughness, occlusion) comes from the twin's
    // pattern and seed, so a twin's files match byte for byte.
    const Style& structure = style.twin.empty() ? style : style_named(style.twin);
    // Seeding from the twin's name is what makes shared maps equal. Renaming a style changes its
    // texture and that of any style which names it as twin.
    const std::uint64_t seed = base::fnv1a64(structure.name);
    const std::size_t n = std::size_t{SIDE} * SIDE;
    std::vector<float> height(n);
    LayerImages img;
    img.albedo.resize(n * 3);
    img.roughness.resize(n);
    if (structure.ao) img.ao.resize(n);
    if (structure.displacement) img.displacement.resize(n);
    if (structure.pattern == Pattern::Leaves) img.opacity.resize(n);
    const float inv = 1.0f / static_cast<float>(SIDE);
    // Marks are seeded from the style's own name, since they belong to its colours and not to the
    // shared structure.
    const std::uint64_t mark_seed = base::fnv1a64(style.name);
    for (std::uint32_t y = 0; y < SIDE; ++y) {
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            const std::size_t i = std::size_t{y} * SIDE + x;
            // Samples are taken at texel centres, so u and v never reach 0 or 1 and the row and
            // cell numbers found from them stay in range.
            const float u = (static_cast<float>(x) + 0.5f) * inv;
            const float v = (static_cast<float>(y) + 0.5f) * inv;
            Sample s = pattern_sample(structure, seed, u, v);
            height[i] = s.h;
            // Low texels are darkened by up to 18 percent. This applies to the dark-to-light blend
            // before the accent is mixed in, so full accent, such as a lantern's glow, keeps its
            // own brightness.
            const float shade = 0.82f + 0.18f * s.h;
            float acc = s.acc;
            if (style.marks == Marks::Birch) acc = birch_marks(mark_seed, u, v);
            for (int c = 0; c < 3; ++c) {
                const float lo = c == 0 ? style.dark.r : (c == 1 ? style.dark.g : style.dark.b);
                const float hi = c == 0 ? style.light.r : (c == 1 ? style.light.g : style.light.b);
                const float ac = c == 0 ? style.accent.r : (c == 1 ? style.accent.g : style.accent.b);
                const float base = lerp(lo, hi, s.t) * shade;
                img.albedo[i * 3 + static_cast<std::size_t>(c)] = to_byte(lerp(base, ac, acc));
            }
            const float grain = hash01(seed ^ 0x9au, x, y) - 0.5f;
            // Low texels are rougher than high ones. With a mean of 0.78, height 0 gives 0.84 and
            // height 1 gives 0.72, before grain of up to 0.03 either way.
            img.roughness[i] = to_byte(255.0f * clamp01(structure.rough + 0.12f * (0.5f - s.h) + 0.06f * grain));
            // Occlusion bottoms out at half brightness, byte 128, and is gone from a height of
            // about 0.77 upwards.
            if (!img.ao.empty()) img.ao[i] = to_byte(255.0f * (0.5f + 0.5f * smooth(clamp01(s.h * 1.3f))));
            if (!img.displacement.empty()) img.displacement[i] = to_byte(255.0f * s.h);
            if (!img.opacity.empty()) img.opacity[i] = s.alpha > 0.5f ? 255 : 0;
        }
    }
    img.normal.resize(n * 3);
    // Differences between neighbouring texels shrink as the image grows. Scaling by the side keeps
    // slopes alike at any size: doubling it halves the difference and doubles k.
    const float k = structure.bump * static_cast<float>(SIDE) / 256.0f;
    // Needs a second pass, because a normal reads the heights on all four sides, including texels
    // that the first pass reaches later.
    for (std::uint32_t y = 0; y < SIDE; ++y) {
        // Neighbours wrap round, so the normals match where the texture repeats. Adding SIDE
        // before subtracting 1 keeps the unsigned index from going below zero on row 0.
        const std::uint32_t yu = (y + SIDE - 1) % SIDE, yd = (y + 1) % SIDE;
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            const std::uint32_t xl = (x + SIDE - 1) % SIDE, xr = (x + 1) % SIDE;
            const float dx = (height[std::size_t{y} * SIDE + xr] - height[std::size_t{y} * SIDE + xl]) * k;
            const float dy = (height[std::size_t{yd} * SIDE + x] - height[std::size_t{yu} * SIDE + x]) * k;
            // Tangent space, +y up the image (rows run downwards).
            const float nx = -dx, ny = dy, nz = 1.0f;
            // With nz fixed at 1 the length is at least 1, so the divisions below are always
            // defined. Flat ground gives the bytes 128, 128, 255.
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            const std::size_t i = (std::size_t{y} * SIDE + x) * 3;
            img.normal[i + 0] = to_byte(255.0f * (nx / len * 0.5f + 0.5f));
            img.normal[i + 1] = to_byte(255.0f * (ny / len * 0.5f + 0.5f));
            img.normal[i + 2] = to_byte(255.0f * (nz / len * 0.5f + 0.5f));
        }
    }
    return img;
}

// Stops at the first encoding or writing error and returns it; files already written for the layer
// are not removed here. A twinned layer gets its own copies of the shared maps in its own folder.
base::Status write_layer(const Output& out, const Style& style) {
    const LayerImages img = make_layer(style);
    const std::string dir = "blocks/" + std::string(style.name) + "/";
    auto put = [&](std::string_view channel, base::Result<std::vector<std::uint8_t>> bytes) -> base::Status {
        if (!bytes) return std::unexpected(bytes.error());
        return out.write(dir + std::string(channel) + ".jpg", *bytes);
    };
    if (auto s = put("albedo", encode_jpeg_rgb(img.albedo, SIDE, SIDE)); !s) return s;
    if (auto s = put("normal", encode_jpeg_rgb(img.normal, SIDE, SIDE)); !s) return s;
    if (auto s = put("roughness", encode_jpeg_gray(img.roughness, SIDE, SIDE)); !s) return s;
    if (!img.ao.empty()) {
        if (auto s = put("ao", encode_jpeg_gray(img.ao, SIDE, SIDE)); !s) return s;
    }
    if (!img.displacement.empty()) {
        if (auto s = put("displacement", encode_jpeg_gray(img.displacement, SIDE, SIDE)); !s) return s;
    }
    if (!img.opacity.empty()) {
        if (auto s = put("opacity", encode_jpeg_gray(img.opacity, SIDE, SIDE)); !s) return s;
    }
    return {};
}

}  // namespace

// Tells which optional files a layer has without making any image. It takes the flags from the
// twin's row just as make_layer does, and the two must change together or the list will not match
// what is written.
std::vector<LayerFiles> block_layer_files() {
    std::vector<LayerFiles> files;
    for (const Style& s : STYLES) {
        const Style& structure = s.twin.empty() ? s : style_named(s.twin);
        files.push_back({s.name, structure.ao, structure.displacement,
                         structure.pattern == Pattern::Leaves, s.twin});
    }
    return files;
}

// Checks the whole table before starting a job, so a row out of order fails before anything is
// written. A row left off the end is caught too, since the array fills it with an empty name.
base::Status generate_blocks(const Output& out, std::size_t workers) {
    for (std::size_t i = 0; i < STYLES.size(); ++i) {
        if (STYLES[i].name != client::materials::LAYER_NAMES[i]) {
            return base::fail(base::ErrorKind::Internal,
                              "blocks: style " + std::to_string(i) + " is not slot " +
                                  std::string(client::materials::LAYER_NAMES[i]));
        }
    }
    // A job reads the constant table and builds its own images, so the jobs share nothing here but
    // out, and each writes to the folder of its own slot.
    return run_jobs(STYLES.size(), workers, [&](std::size_t i) { return write_layer(out, STYLES[i]); });
}

}  // namespace tools::asset_gen
