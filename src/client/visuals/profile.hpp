#pragma once
// The run's graphics record and the feature switches carried with it: the
// fixed preset rows the rendering features read.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace client::visuals {

inline constexpr std::size_t FEATURE_COUNT = 34;
// In switch order; each word of --disable turns its switch off.
inline constexpr std::array<std::string_view, FEATURE_COUNT> FEATURE_WORDS{
    "lod",       "clouds",   "foliage",   "waves",    "marks",     "water",          "shadows",
    "ssao",      "blocklight", "taa",     "bloom",    "shafts",    "pointlights",    "lightlaw",
    "stonefix",  "relief",   "farpath",   "moonshadows", "firefx", "smoke",          "embers",
    "haze",      "impostors", "firesway", "creatures", "grade",    "outline",        "blockvar",
    "contactshadows", "contact", "charlook", "occlusion", "weather", "storm-towers"};

enum class Feature : std::uint8_t {
    Lod = 0, Clouds = 1, Foliage = 2, Waves = 3, Marks = 4, Water = 5, Shadows = 6, Ssao = 7,
    BlockLight = 8, Taa = 9, Bloom = 10, Shafts = 11, PointLights = 12, LightLaw = 13, FireFx = 18, FireSway = 23,
    Smoke = 19, Embers = 20, Haze = 21, Impostors = 22, CharLook = 30,
    MoonShadows = 17, Outline = 26, ContactShadows = 28,
    Contact = 29, Occlusion = 31,
    Relief = 15, Creatures = 24, BlockVar = 27, Weather = 32, StormTowers = 33,
};

// Resource: one byte per feature, 1 on (the default), 0 off.
struct FeatureSwitches {
    std::array<std::uint8_t, FEATURE_COUNT> on{[] {
        std::array<std::uint8_t, FEATURE_COUNT> a{};
        a.fill(1);
        return a;
    }()};
    bool is_on(Feature f) const { return on[static_cast<std::size_t>(f)] != 0; }
    void set(Feature f, bool value) { on[static_cast<std::size_t>(f)] = value ? 1 : 0; }
    friend bool operator==(const FeatureSwitches&, const FeatureSwitches&) = default;
};

// Ambient occlusion quality: a level, or custom with slice count and samples per slice side.
struct SsaoQuality {
    std::uint32_t level = 4;  // 4: custom
    std::uint32_t slices = 3;
    std::uint32_t samples = 3;
    friend bool operator==(const SsaoQuality&, const SsaoQuality&) = default;
};

// The resolved graphics record the rendering features read. Fields whose
// readers are not built keep their place names.
struct GraphicsSettings {
    std::string name = "medium";
    float g1 = 0.6666667f;
    std::uint32_t g2 = 16000, g3 = 0, g4 = 0, g5 = 12000;
    float g6 = 30.0f;
    std::uint32_t g7 = 300, g8 = 0;
    std::uint64_t sun_cascades = 4, sun_map_size = 3072, m4_sun_map_size = 4096, marks = 512, moon_cascades = 2;
    std::uint32_t g14 = 12, g15 = 4;
    std::uint32_t view_radius = 12;
    float sun_first_cascade = 12.0f;
    std::uint32_t cloud_a = 1, cloud_b = 4, cloud_c = 512;
    float foliage_m = 64.0f;
    std::uint32_t env_map_size = 128;
    float moon_shadow_range = 128.0f;
    float ssao_flat = 1.0877386f;
    std::uint32_t g25 = 2048;
    float g26 = 96.0f, g27 = 48.0f, g28 = 24.0f;
    std::uint32_t contact_steps = 8;
    SsaoQuality ssao_quality{4, 3, 3};
    std::uint16_t horizon_m = 4096;
    std::uint8_t point_lights = 0;
    bool bloom = true;
    bool taa = true;
    bool shafts = false;
    friend bool operator==(const GraphicsSettings&, const GraphicsSettings&) = default;
};

struct GraphicsChoice {
    GraphicsSettings settings;
    FeatureSwitches switches;
    friend bool operator==(const GraphicsChoice&, const GraphicsChoice&) = default;
};

enum class FixedPreset : std::uint8_t { Low, Medium, High, RasterHigh, RasterLow };
GraphicsSettings preset_record(FixedPreset preset);

// Resource: whether a CPU rasteriser gets the block arrays as RGBA8 texels. Every app that draws
// chunks inserts it from its run's profile (`block_texels_for`); absent, the arrays stay as loaded.
struct BlockTexels {
    bool plain_on_software = false;
    friend bool operator==(const BlockTexels&, const BlockTexels&) = default;
};
// At the lowest preset only: sampling the compressed blocks was most of a software frame, and the
// other presets keep the arrays at a quarter of the memory.
BlockTexels block_texels_for(const GraphicsSettings& profile);

}  // namespace client::visuals
