/*
 * Carries a change of the graphics record into the running world. apply_graphics_section masks the
 * chosen record by the feature switches and writes it to LiveVisuals; that change wakes a group of
 * systems in the First stage, which rewrite the sun map size, the cameras and the cascades. A sun
 * map size that is not a power of two is then rounded up for the frame and put back in the Last
 * stage. LiveVisuals also keeps the join record, against which a new choice is compared.
 */
#include "client/visuals/live.hpp"

#include <bit>

#include "base/text.hpp"
#include "client/order/frame_order.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/stages.hpp"

namespace client::visuals {

// Falls back to a shared default, so callers need no check for a missing resource. The reference
// may point into the world: use it at once rather than keep it.
const M4Parts& parts_of(engine::World& w) {
    static const M4Parts none;
    const auto* p = w.get_resource<M4Parts>();
    return p ? *p : none;
}

SsaoQuality ssao_for(const GraphicsSettings& p, const M4Parts& parts) {
    SsaoQuality q = p.ssao_quality;
    // Only a record at exactly {4, 3, 3} is raised to 6 samples by the ssao part; any other
    // quality passes through unchanged.
    if (parts.ssao && q == SsaoQuality{4, 3, 3}) q.samples = 6;
    return q;
}

renderer::lit::CascadeConfig moon_cascades(const GraphicsSettings& p, const M4Parts& parts) {
    // With the moon part the moon takes the sun's cascade count and a range of 256 in place of its
    // own two fields.
    if (parts.moon) return {static_cast<std::uint32_t>(p.sun_cascades), 0.1f, 256.0f, 12.0f, 0.2f};
    return {static_cast<std::uint32_t>(p.moon_cascades), 0.1f, p.moon_shadow_range, 12.0f, 0.2f};
}

void set_cascades(DirectionalLightC& l, const renderer::lit::CascadeConfig& c) {
    // Shadows are created only where the light has none, so the other shadow settings of a light
    // that has them survive a change of cascades.
    if (!l.light.shadows) l.light.shadows = renderer::lit::DirectionalShadows{};
    l.light.shadows->cascades = c;
}

renderer::lit::CascadeConfig sun_cascades(const GraphicsSettings& p) {
    return {static_cast<std::uint32_t>(p.sun_cascades), 0.1f, 256.0f, p.sun_first_cascade, 0.2f};
}

namespace {

// The camera's anti-aliasing follows its CameraAa: temporal without deband, else SMAA with it.
void swap_camera_aa(engine::World& w, engine::Entity e) {
    // Called on each insert of CameraAa, which is why a switch must insert the component again
    // instead of writing its value in place. A camera without CameraVisuals is left alone.
    const auto* aa = w.get<CameraAa>(e);
    auto* v = aa ? w.get_mut<CameraVisuals>(e) : nullptr;
    if (v == nullptr) return;
    v->taa = aa->value == 1;
    v->deband = aa->value != 1;
}

void apply_live_camera(engine::World& w) {
    const GraphicsSettings& p = w.resource<LiveVisuals>().live;
    const M4Parts& parts = parts_of(w);
    const SsaoQuality ssao = ssao_for(p, parts);
    // Cameras to switch are collected here and handled after the walk, since the insert runs
    // swap_camera_aa, which writes the same CameraVisuals the query is handing out.
    std::vector<engine::Entity> swaps;
    w.query<const CameraAa, CameraVisuals>().each([&](engine::Entity e, const CameraAa& aa, CameraVisuals& v) {
        if (!(v.ssao == ssao)) v.ssao = ssao;
        v.bloom_intensity = p.bloom ? 0.15f : 0.0f;
        v.contact_steps = p.contact_steps;
        v.contact_thickness = 0.1f;
        v.contact_length = 0.3f;
        if (aa.value != (p.taa ? 1 : 0)) swaps.push_back(e);
    });
    for (const engine::Entity e : swaps) w.insert(e, CameraAa{static_cast<std::uint8_t>(p.taa ? 1 : 0)});
}

void apply_live_cascades(engine::World& w) {
    const GraphicsSettings& p = w.resource<LiveVisuals>().live;
    const M4Parts& parts = parts_of(w);
    w.query<DirectionalLightC>().with<Sun>().each([&](engine::Entity e, DirectionalLightC& l) {
        // A light marked both Sun and Moon is skipped by both loops and keeps its cascades.
        if (w.has<Moon>(e)) return;
        set_cascades(l, sun_cascades(p));
        l.light.contact_shadows = p.contact_steps != 0;
    });
    w.query<DirectionalLightC>().with<Moon>().each([&](engine::Entity e, DirectionalLightC& l) {
        if (w.has<Sun>(e)) return;
        set_cascades(l, moon_cascades(p, parts));
    });
}

void apply_live_resources(engine::World& w) {
    // Fire, rain, far storms, creatures and foliage take their quality here once they exist.
    const std::uint64_t size = sun_map_size_for(w.resource<LiveVisuals>().live, parts_of(w));
    // Written only when it differs: a write marks the resource as changed, and hold_sun_map acts
    // on that mark.
    if (w.has_resource<DirectionalShadowMapSize>() && w.resource<DirectionalShadowMapSize>().size != size)
        w.resource_mut<DirectionalShadowMapSize>().size = size;
}

engine::ConditionFn live_visuals_changed() {
    // The first insert of LiveVisuals does not count as a change, so the group stays idle until
    // the record is replaced.
    return [](engine::World& w) { return w.resource_changed<LiveVisuals>() && !w.resource_added<LiveVisuals>(); };
}

void hold_sun_map(engine::World& w) {
    const auto* setting = w.get_resource<DirectionalShadowMapSize>();
    // Sizes that are already a power of two need no hold, and an unchanged resource is not looked
    // at again.
    if (setting == nullptr || !w.resource_changed<DirectionalShadowMapSize>() || std::has_single_bit(setting->size)) return;
    // The asked size is saved before it is overwritten: 3072 is kept here while the setting reads
    // 4096 until release_sun_map.
    w.resource_mut<HeldSunMap>().size = setting->size;
    w.resource_mut<DirectionalShadowMapSize>().size = next_power_of_two(setting->size);
}

void release_sun_map(engine::World& w) {
    // Taken by value, because the reset below empties the resource. With nothing held the system
    // does nothing, so each hold is released once.
    const std::optional<std::uint64_t> held = w.resource<HeldSunMap>().size;
    if (!held) return;
    w.resource_mut<HeldSunMap>().size.reset();
    // Written back without a change mark (the resource itself is not const): the held size is the
    // one asked for, and a mark would make the hold fire again next frame.
    if (const auto* setting = w.get_resource<DirectionalShadowMapSize>())
        const_cast<DirectionalShadowMapSize*>(setting)->size = *held;
}

}  // namespace

// Names add up and repeats do no harm: "ssao, moon" yields the words "ssao" and "moon" and sets
// both flags. An empty word is an error like any unknown one, so an empty text or a trailing comma
// is refused, and no partial result is returned.
std::expected<M4Parts, std::string> parse_m4_config(std::string_view text) {
    M4Parts p;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view word =
            base::trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (word == "all") p = M4Parts{true, true, true, true, true};
        else if (word == "ssao") p.ssao = true;
        else if (word == "shadows") p.shadows = true;
        else if (word == "moon") p.moon = true;
        else if (word == "envmap") p.envmap = true;
        else if (word == "casters") p.casters = true;
        else return std::unexpected("unknown part `" + std::string(word) + "`: expected all, or ssao, shadows, moon, envmap and casters");
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return p;
}

std::uint64_t sun_map_size_for(const GraphicsSettings& p, const M4Parts& parts) {
    // The shadows part replaces only a size of 3072; with any other size the record's own value
    // stands.
    return parts.shadows && p.sun_map_size == 3072 ? p.m4_sun_map_size : p.sun_map_size;
}

// 3072 becomes 4096, 4096 stays, and 0 becomes 1. The argument must not exceed 2^63, the largest
// power of two the type holds.
std::uint64_t next_power_of_two(std::uint64_t n) { return n < 2 ? 1 : std::bit_ceil(n); }

// Returns true when the compared fields of the masked record equal those of the join record and
// the Clouds switch already stands as chosen. False also comes back, with nothing written, when
// either resource is missing.
bool apply_graphics_section(engine::World& w, const GraphicsChoice& choice) {
    auto* flags = w.get_resource<FeatureSwitches>();
    if (flags == nullptr) return false;
    GraphicsSettings p = choice.settings;
    // Switches can only take away here: a feature that is off zeroes its field in the copy,
    // whatever the choice asked for, and one that is on leaves the field as chosen.
    if (!flags->is_on(Feature::Lod)) p.horizon_m = 0;
    if (!flags->is_on(Feature::Foliage)) p.foliage_m = 0.0f;
    if (!flags->is_on(Feature::Marks)) p.marks = 0;
    if (!flags->is_on(Feature::PointLights)) p.point_lights = 0;
    if (!flags->is_on(Feature::Bloom)) p.bloom = false;
    if (!flags->is_on(Feature::Taa)) p.taa = false;
    if (!flags->is_on(Feature::Shafts)) p.shafts = false;
    const auto* live = w.get_resource<LiveVisuals>();
    if (live == nullptr) return false;
    const LiveVisuals next{p, live->join};
    // An equal record is not written, so that choosing the same settings again does not wake the
    // live systems.
    if (!(next == *live)) w.resource_mut<LiveVisuals>() = next;
    const bool waves = choice.switches.is_on(Feature::Waves);
    // Waves is the one switch copied from the choice into the world; Clouds is only compared
    // below.
    if (flags->is_on(Feature::Waves) != waves) w.resource_mut<FeatureSwitches>().set(Feature::Waves, waves);
    // Fields left out of this comparison, such as bloom, taa and contact_steps, may differ from
    // the join record without turning the answer to false.
    const GraphicsSettings& j = next.join;
    return p.view_radius == j.view_radius && p.horizon_m == j.horizon_m && p.marks == j.marks && p.cloud_a == j.cloud_a &&
           p.cloud_b == j.cloud_b && p.cloud_c == j.cloud_c && p.env_map_size == j.env_map_size && p.g25 == j.g25 &&
           p.point_lights == j.point_lights && p.shafts == j.shafts &&
           choice.switches.is_on(Feature::Clouds) == w.resource<FeatureSwitches>().is_on(Feature::Clouds);
}

// Once at start: the record's size, or its shadows-part alternative.
class ApplySunMapSize {
public:
    explicit ApplySunMapSize(GraphicsSettings p) : profile_(std::move(p)) {}
    void operator()(engine::World& w) const {
        const std::uint64_t size = sun_map_size_for(profile_, parts_of(w));
        if (w.has_resource<DirectionalShadowMapSize>() && w.resource<DirectionalShadowMapSize>().size != size)
            w.resource_mut<DirectionalShadowMapSize>().size = size;
    }

private:
    GraphicsSettings profile_;
};

void SunMapSizePlugin::build(engine::App& app) const {
    // The plain record size goes in first; the parts are consulted only when the system runs after
    // startup.
    app.insert_resource(DirectionalShadowMapSize{profile.sun_map_size});
    app.add_systems(engine::PostStartup, engine::system("client::visuals::apply_sun_map_size", ApplySunMapSize{profile}));
}

void LivePlugin::build(engine::App& app) const {
    app.add_systems(engine::PostStartup, engine::system("client::visuals::apply_sun_map_size", ApplySunMapSize{profile}));
    // Live and join start as the same record; later choices replace the live half alone.
    app.insert_resource(LiveVisuals{profile, profile});
    // release_sun_map reads this resource without a check, so it has to exist before the first
    // frame; one already present is kept.
    if (!app.world().has_resource<HeldSunMap>()) app.insert_resource(HeldSunMap{});
    app.world().on_insert<CameraAa>(swap_camera_aa);
    // The group runs before hold_sun_map so that a size set this frame is rounded in the same
    // frame.
    app.add_systems(engine::First, engine::group(engine::system("client::visuals::apply_live_resources", apply_live_resources),
                                                 engine::system("client::visuals::apply_live_camera", apply_live_camera),
                                                 engine::system("client::visuals::apply_live_cascades", apply_live_cascades))
                                       .run_if(live_visuals_changed())
                                       .before("client::visuals::hold_sun_map"));
    app.add_systems(engine::First, engine::system("client::visuals::hold_sun_map", hold_sun_map));
    // After the frame's cascades: the lit renderer takes them in the frame's last stage.
    app.add_systems(engine::Last, engine::system("client::visuals::release_sun_map", release_sun_map)
                                      .before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::visuals
