/*
 * Turns a graphics record into the camera's visuals and range, and those visuals into effects on
 * the lit renderer's camera. Bloom and contact shadows are set only when their values are above
 * zero; otherwise the camera keeps what it had. Temporal anti-aliasing and SMAA exclude each
 * other, one of them being set on each call.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "client/visuals/scene.hpp"

namespace client::visuals {

CameraSettings visuals_settings_from(const GraphicsSettings& p) {
    CameraSettings s;
    CameraVisuals& v = s.visuals;
    v.projection = renderer::Perspective{1.0471976f, 1.0f, 0.1f, static_cast<float>(p.horizon_m) + 1024.0f};
    v.ev100 = 13.2803f;
    v.bloom_intensity = p.bloom ? 0.15f : 0.0f;
    v.deband = !p.taa;
    v.taa = p.taa;
    v.ssao = p.ssao_quality;
    v.contact_steps = p.contact_steps;
    v.grading.midtones_gamma = 0.71428573f;
    v.grading.midtones_gain = 1.6078387f;
    v.grading.midtones_lift = -0.0f;
    v.grading.highlights_gain = 1.3916154f;
    v.grading.highlights_lift = -0.055664614f;
    s.range = CameraRange{static_cast<std::int32_t>(p.view_radius), p.horizon_m};
    return s;
}

void apply_camera_effects(const CameraVisuals& v, TaaHistoryReset* reset, renderer::lit::LitCamera& lc) {
    if (v.contact_steps > 0) lc.contact_shadows = renderer::lit::ContactShadows{v.contact_steps, v.contact_thickness, v.contact_length};
    if (v.taa) {
        renderer::lit::Taa taa;
        // The request is cleared as it is read, so one request resets the history for one call.
        if (reset != nullptr) taa.reset = std::exchange(reset->now, false);
        lc.taa = taa;
    } else {
        lc.smaa = renderer::lit::Smaa{};
    }
    if (v.bloom_intensity > 0.0f) {
        renderer::lit::Bloom bloom;
        bloom.intensity = v.bloom_intensity;
        lc.bloom = bloom;
    }
}

float far_clip(std::int32_t radius, std::uint16_t horizon_m, float camera_y) {
    // Radius 10 without a horizon gives 7.75 * 32 + 1024 = 1272.
    const float reach = std::max((static_cast<float>(radius) - 2.25f) * 32.0f, static_cast<float>(horizon_m)) + 1024.0f;
    // The farther of heights -64 and 192 counts: 164 for a camera at 100.
    const float height = std::max(std::abs(camera_y + 64.0f), std::abs(camera_y - 192.0f));
    return std::hypot(reach, height);
}

}  // namespace client::visuals
