/*
 * Builds the fixed graphics presets as complete records by value. Medium is the set of default
 * member initialisers in GraphicsSettings, high changes some of them, and raster-high changes high
 * in turn, so an edit to a base also reaches the records derived from it.
 */
#include "client/visuals/profile.hpp"

namespace client::visuals {
namespace {

// Assigns every field, even those equal to medium such as env_map_size 128, so new medium defaults
// leave this record as it is.
GraphicsSettings low_record() {
    GraphicsSettings g;
    g.name = "low";
    g.g1 = 0.3333333f;
    g.g2 = 8000, g.g3 = 0, g.g4 = 0, g.g5 = 4000;
    g.g6 = 20.0f;
    g.g7 = 0, g.g8 = 1;
    g.sun_cascades = 2, g.sun_map_size = 3072, g.m4_sun_map_size = 2048, g.marks = 256, g.moon_cascades = 2;
    g.g14 = 8, g.g15 = 8;
    g.view_radius = 8;
    g.sun_first_cascade = 16.0f;
    g.cloud_a = 2, g.cloud_b = 3, g.cloud_c = 0;
    g.foliage_m = 32.0f;
    g.env_map_size = 128;
    g.moon_shadow_range = 128.0f;
    g.ssao_flat = 1.0f;
    g.g25 = 1024;
    g.g26 = 64.0f, g.g27 = 32.0f, g.g28 = 0.0f;
    g.contact_steps = 0;
    g.ssao_quality = {4, 2, 4};
    g.horizon_m = 2048;
    g.point_lights = 0;
    g.bloom = false, g.taa = false, g.shafts = false;
    return g;
}

GraphicsSettings high_record() {
    GraphicsSettings g;  // the medium record
    g.name = "high";
    g.g1 = 1.0f;
    g.g2 = 24000, g.g3 = 8, g.g4 = 1, g.g5 = 24000;
    g.g6 = 40.0f;
    g.g7 = 600;
    g.g14 = 16;
    g.cloud_b = 6, g.cloud_c = 1024;
    g.g26 = 128.0f, g.g27 = 64.0f, g.g28 = 48.0f;
    g.contact_steps = 16;
    g.point_lights = 4;
    g.shafts = true;
    return g;
}

// Whatever is not reassigned comes from high or, through it, from medium: g2 stays 24000 and
// view_radius 12.
GraphicsSettings raster_high_record() {
    GraphicsSettings g = high_record();
    g.name = "raster-high";
    g.sun_map_size = 4096;
    g.moon_cascades = 4;
    g.env_map_size = 512;
    g.moon_shadow_range = 256.0f;
    g.ssao_flat = 1.0f;
    g.g25 = 0;
    g.contact_steps = 0;
    g.ssao_quality = {4, 3, 6};
    g.point_lights = 0;
    g.taa = false;
    g.shafts = false;
    return g;
}

}  // namespace

GraphicsSettings preset_record(FixedPreset preset) {
    switch (preset) {
        case FixedPreset::Low: return low_record();
        case FixedPreset::Medium: return GraphicsSettings{};
        case FixedPreset::High: return high_record();
        case FixedPreset::RasterHigh: return raster_high_record();
        case FixedPreset::RasterLow: {
            // The low row with the raster field cleared, under the low name.
            GraphicsSettings g = low_record();
            g.g25 = 0;
            return g;
        }
    }
    // Reached only by a value outside the enumerators, which gets the medium record.
    return GraphicsSettings{};
}

// Decided by the record's name, so Low and RasterLow both answer true and "raster-high" false;
// renaming the low record would change the answer.
BlockTexels block_texels_for(const GraphicsSettings& profile) { return {profile.name == "low"}; }

}  // namespace client::visuals
