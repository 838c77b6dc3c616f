/*
 * Registers the systems that bring lights and game cameras in line with the graphics record. Moon
 * cascades are set once after startup, while the other systems run in the Update stage and catch
 * cameras and lights that appear later. Each system object carries its own copy of the plugin's
 * record; the M4Parts are read from the world at each run, so they may be inserted after the
 * plugin is built.
 */
#include "client/visuals/light_setup.hpp"

#include <vector>

#include "client/visuals/live.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/stages.hpp"

namespace client::visuals {

std::uint32_t env_map_size_for(const GraphicsSettings& profile, bool envmap_part) {
    return envmap_part ? 512 : profile.env_map_size;
}

SkyEnvMap sky_env_map_for(const GraphicsSettings& profile, const M4Parts& parts) {
    return SkyEnvMap{env_map_size_for(profile, parts.envmap)};
}

namespace {

class SetupMoonCascades {
public:
    explicit SetupMoonCascades(GraphicsSettings profile) : profile_(std::move(profile)) {}
    void operator()(engine::World& w) const {
        const renderer::lit::CascadeConfig c = moon_cascades(profile_, parts_of(w));
        w.query<DirectionalLightC>().with<Moon>().each([&](DirectionalLightC& l) { set_cascades(l, c); });
    }

private:
    GraphicsSettings profile_;
};

class AddSkyEnvMap {
public:
    explicit AddSkyEnvMap(GraphicsSettings profile) : profile_(std::move(profile)) {}
    void operator()(engine::World& w) const {
        bool atmosphere = false;
        w.query<const AtmosphereC>().each([&](const AtmosphereC&) { atmosphere = true; });
        // Without an atmosphere in the world no camera gets a map yet; the system tries again on
        // its next run.
        if (!atmosphere) return;
        const SkyEnvMap map = sky_env_map_for(profile_, parts_of(w));
        // Gathered first and inserted after the walk, because an insert takes the entity out of
        // the set this query is walking. A camera that already has a map is not touched, whatever
        // its size.
        std::vector<engine::Entity> missing;
        w.query<const ChunkViewer, const CameraVisuals>().without<SkyEnvMap>().each(
            [&](engine::Entity e, const ChunkViewer&, const CameraVisuals&) { missing.push_back(e); });
        for (const engine::Entity e : missing) w.insert(e, map);
    }

private:
    GraphicsSettings profile_;
};

class EnforceSsaoQuality {
public:
    explicit EnforceSsaoQuality(GraphicsSettings profile) : profile_(std::move(profile)) {}
    void operator()(engine::World& w) const {
        // The record in force: a live switch is not undone here.
        const auto* live = w.get_resource<LiveVisuals>();
        const SsaoQuality q = ssao_for(live ? live->live : profile_, parts_of(w));
        // Only cameras whose visuals changed are looked at, so a quality overwritten elsewhere is
        // put back without visiting every camera each frame.
        w.query<CameraVisuals>().changed<CameraVisuals>().each([&](CameraVisuals& v) {
            if (!(v.ssao == q)) v.ssao = q;
        });
    }

private:
    GraphicsSettings profile_;
};

void drop_moon_shadows(engine::World& w) {
    w.query<DirectionalLightC>().with<Moon>().each([](DirectionalLightC& l) {
        if (l.shadows) l.shadows = false;
    });
}

// A world without FeatureSwitches counts as having moon shadows on.
bool moon_shadows_off(engine::World& w) {
    const auto* s = w.get_resource<FeatureSwitches>();
    return s != nullptr && !s->is_on(Feature::MoonShadows);
}

}  // namespace

void LightSetupPlugin::build(engine::App& app) const {
    app.add_systems(engine::PostStartup, engine::system("client::visuals::setup_moon_cascades", SetupMoonCascades{profile}));
    app.add_systems(engine::Update, engine::system("client::visuals::add_sky_env_map", AddSkyEnvMap{profile}));
    app.add_systems(engine::Update, engine::system("client::visuals::enforce_ssao_quality", EnforceSsaoQuality{profile}));
    app.add_systems(engine::Update, engine::system("client::visuals::drop_moon_shadows", drop_moon_shadows).run_if(moon_shadows_off));
}

}  // namespace client::visuals
