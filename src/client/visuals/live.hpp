#pragma once
// Graphics settings changed while the game runs: the live record and the one
// in force since the last join, the apply step the settings page and the
// agent bridge share, the systems that push a changed record into the camera
// and the lights, the sun map held at a power of two while the cascades are
// rebuilt, and the start-up switches that swap in fixed alternatives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "renderer/lit/settings.hpp"

namespace client::visuals {

// Resource: the record in force, and the one since the last join.
struct LiveVisuals {
    GraphicsSettings live;
    GraphicsSettings join;
    friend bool operator==(const LiveVisuals&, const LiveVisuals&) = default;
};

// A feature's settings resource `Row` taken from the record (`from` maps the record to it):
// whenever the record is replaced, and when it first appears only over a row the feature chose
// itself (`own`: an assembly added the record after the feature was built). Written only when it
// differs, so its readers see a change only for a real one.
template <typename Row, typename From>
void follow_live_row(engine::World& w, bool own, From from) {
    const auto* live = w.get_resource<LiveVisuals>();
    if (live == nullptr || !w.resource_changed<LiveVisuals>()) return;
    if (w.resource_added<LiveVisuals>() && !own) return;
    const Row want = from(live->live);
    if (const auto* now = w.get_resource<Row>(); now != nullptr && !(*now == want)) w.resource_mut<Row>() = want;
}

// Resource: the parts of --m4-config; absent, every part is clear.
struct M4Parts {
    bool ssao = false, shadows = false, moon = false, envmap = false, casters = false;
    friend bool operator==(const M4Parts&, const M4Parts&) = default;
};
std::expected<M4Parts, std::string> parse_m4_config(std::string_view text);
// The resource's parts, all clear without it.
const M4Parts& parts_of(engine::World& world);

// The camera's occlusion quality, the sun's cascades and the moon's of a record with the parts.
SsaoQuality ssao_for(const GraphicsSettings& profile, const M4Parts& parts);
renderer::lit::CascadeConfig sun_cascades(const GraphicsSettings& profile);
renderer::lit::CascadeConfig moon_cascades(const GraphicsSettings& profile, const M4Parts& parts);
void set_cascades(DirectionalLightC& light, const renderer::lit::CascadeConfig& cascades);

// Resource: the requested sun-map size while the renderer holds the next power of two.
struct HeldSunMap {
    std::optional<std::uint64_t> size;
};

// Component of the game camera: 1 temporal anti-aliasing, 0 SMAA. Each insertion swaps the
// camera's anti-aliasing settings.
struct CameraAa {
    std::uint8_t value = 1;
};

// Applies a chosen section's record now, without saving: the live record is replaced only when it
// differs. True when nothing waits for the next join.
bool apply_graphics_section(engine::World& world, const GraphicsChoice& choice);

// The sun-map size in force with the shadows part, and the power of two held for a size that is none.
std::uint64_t sun_map_size_for(const GraphicsSettings& profile, const M4Parts& parts);
std::uint64_t next_power_of_two(std::uint64_t n);

// The renderer's directional shadow-map size for an app without the game's visuals (the scene,
// benchmark and offline apps): the record's size, and its shadows-part alternative once the
// parts are in after start-up.
struct SunMapSizePlugin {
    GraphicsSettings profile;
    std::string_view name() const { return "client::visuals::SunMapSizePlugin"; }
    void build(engine::App& app) const;
};

struct LivePlugin {
    GraphicsSettings profile;
    std::string_view name() const { return "client::visuals::LivePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::visuals
