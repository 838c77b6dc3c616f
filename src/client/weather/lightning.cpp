/*
 * Shows lightning strikes and what a stun does to the player's view. For a strike,
 * lightning_system builds a jagged channel, spawns it as a bolt and puts a flash into one of two
 * light slots; fade_bolts dims the bolt and takes it away. start_stun_flash watches the own
 * player's stun value and raises a white overlay, which fade_white_flash dims. The Lightning
 * resource carries the slots and the stun state from these systems to the two in PostUpdate, which
 * dip the camera and set the flash lights. Far towers' glows feed those lights, and strikes feed
 * back into the glows.
 */
#include "client/weather/lightning.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/hash.hpp"
#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/weather.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/messages.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/lit/material.hpp"
#include "renderer/renderer.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::weather::lightning {
namespace {

constexpr std::uint8_t PHOTO_OVERLAY = 6;  // the photo mode's overlay kind byte
// A point has two vertices and the indices are 16-bit: 32767 points make 65533 the highest index.
constexpr std::size_t CHANNEL_LIMIT = 32768;

// Keeps the top 24 bits, which a float holds exactly, so the result can't round up to 1.
float unit_of(std::uint64_t v) { return static_cast<float>(v >> 40) * 0x1.0p-24f; }

// Draws r in [-1, 1) from a running counter.
struct Draws {
    std::uint64_t seed;
    std::uint64_t k = 0;
    float next() { return 2.0f * unit_of(splitmix(seed, ++k)) - 1.0f; }
};

double now_of(const engine::World& w) {
    const auto* t = w.get_resource<engine::Time>();
    return t ? t->elapsed_secs() : 0.0;
}

constexpr ui_toolkit::Color white_at(float alpha) { return {1.0f, 1.0f, 1.0f, alpha, ui_toolkit::Color::Space::Linear}; }

}  // namespace

std::uint64_t splitmix(std::uint64_t s, std::uint64_t k) {
    return base::splitmix64_mix(s + k * base::SPLITMIX64_GAMMA);
}

// Midpoint displacement between a crown point and the ground: six rounds turn 2 points into 3, 5,
// 9, 17, 33 and 65, crown first and ground last. The draws are seeded by the position and extra,
// so the same strike gives the same channel. For y = 70 the ground is 71, the crown 200 and the
// crown's sideways shift up to 0.15 * 129 = 19.35 m.
std::vector<glm::vec3> strike_channel(const game::mirror::StrikeSeen& strike) {
    // Goes through uint32 because a negative z widened straight to 64 bits would fill the upper
    // half, where x belongs.
    const auto ux = static_cast<std::uint32_t>(strike.x), uz = static_cast<std::uint32_t>(strike.z);
    Draws r{(std::uint64_t{ux} << 32 | uz) ^ std::uint64_t{strike.extra}};
    const float ground = strike.y == game::mirror::STRIKE_NO_HEIGHT ? 62.0f : static_cast<float>(strike.y) + 1.0f;
    const float crown = std::max(ground + 40.0f, 200.0f);
    const float spread = 0.15f * (crown - ground);
    const float cx = static_cast<float>(strike.x) + 0.5f, cz = static_cast<float>(strike.z) + 0.5f;
    const float r1 = r.next(), r2 = r.next();
    const glm::vec3 ground_point{cx, ground, cz};
    std::vector<glm::vec3> points{{cx + r1 * spread, crown, cz + r2 * spread}, ground_point};
    std::vector<glm::vec3> next;
    next.reserve(CHANNEL_POINTS);
    points.reserve(CHANNEL_POINTS);
    for (int round = 0; round < 6; ++round) {
        next.clear();
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const glm::vec3 a = points[i], b = points[i + 1];
            const float l = 0.25f * glm::length(b - a);
            // Drawn in separate declarators because the evaluation order of constructor arguments
            // is unspecified, and the order of the draws shapes the channel.
            const float rx = r.next(), ry = r.next(), rz = r.next();
            next.push_back(a);
            // The shift is bound to the segment's length, so the jags get finer as the segments
            // halve.
            next.push_back((a + b) * 0.5f + glm::vec3(rx * l, 0.3f * ry * l, rz * l));
        }
        // The loop adds just the start of a segment, so the end is put back here, unmoved;
        // lightning_system takes this last point as the bolt's origin.
        next.push_back(ground_point);
        points.swap(next);
    }
    return points;
}

// Makes a ribbon that faces the camera: two vertices a point, set off to both sides along the
// cross product of the channel's direction and the view. Positions are relative to origin, so the
// entity has to stand there. The facing is fixed when the mesh is built and doesn't follow a
// camera that moves later.
renderer::MeshData build_bolt_channels(std::span<const glm::vec3> points, glm::vec3 camera, glm::vec3 origin) {
    if (points.size() >= CHANNEL_LIMIT) engine::fatal("a channel under 32 768 points");
    constexpr std::uint32_t STRIDE = 24;
    renderer::MeshData m;
    m.layout.stride = STRIDE;
    m.layout.attributes = {{0, renderer::VertexFormat::Float3, 0}, {1, renderer::VertexFormat::Float3, 12}};
    const std::size_t n = points.size();
    m.vertices.resize(n * 2 * STRIDE);
    std::uint8_t* out = m.vertices.data();
    const auto put = [&](glm::vec3 p, glm::vec3 normal) {
        std::memcpy(out, &p[0], 12);
        std::memcpy(out + 12, &normal[0], 12);
        out += STRIDE;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec3 p = points[i];
        const glm::vec3 prev = points[i == 0 ? 0 : i - 1], next = points[i + 1 < n ? i + 1 : n - 1];
        const glm::vec3 v = camera - p;
        const float d = glm::length(v);
        const float inv_d = 1.0f / d;
        const glm::vec3 view = std::isfinite(inv_d) && inv_d > 0.0f ? v * inv_d : glm::vec3(0.0f, 1.0f, 0.0f);
        // Half the width. The full width is 0.25 m up to a distance of 125 m and grows from there,
        // 1 m at 500 m, so a distant bolt keeps its width on screen.
        const float w = 0.5f * std::max(0.002f * d, 0.25f);
        const glm::vec3 s = glm::cross(next - prev, view);
        const float inv_s = 1.0f / glm::length(s);
        // Where the channel points straight at the camera the cross product is zero and can't be
        // normalised, so the x axis is used.
        const glm::vec3 side = std::isfinite(inv_s) && inv_s > 0.0f ? s * inv_s : glm::vec3(1.0f, 0.0f, 0.0f);
        put(p - w * side - origin, view);
        put(p + w * side - origin, view);
    }
    if (n >= 2) {
        m.short_indices.reserve((n - 1) * 6);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const auto a = static_cast<std::uint16_t>(2 * k);
            // Two triangles a segment over the vertex pairs of neighbouring points: k = 3 gives 6,
            // 7, 8 and 7, 9, 8.
            for (const std::uint16_t o : {0, 1, 2, 1, 3, 2}) m.short_indices.push_back(static_cast<std::uint16_t>(a + o));
        }
    }
    return m;
}

// Free slots go first, then the older flash is replaced; equal starts pick slot 0. Of three
// strikes in one frame with both slots free, the third therefore overwrites the first.
std::size_t choose_slot(const std::array<FlashSlot, 2>& slots) {
    if (!slots[0].active) return 0;
    if (!slots[1].active) return 1;
    return std::strong_order(slots[0].started, slots[1].started) > 0 ? 1 : 0;
}

// Fades as the square of 1 - 2 * age: 1 at the start, 0.25 after 0.25 s, 0 at half a second. The
// square climbs again after that, so a SLOT_LIFE_S above 0.5 would bring a second glow. An empty
// result makes drive_flash_lights free the slot.
std::optional<float> slot_factor(const FlashSlot& slot, double now) {
    if (!slot.active) return std::nullopt;
    const double age = now - slot.started;
    if (!(age >= 0.0 && age < SLOT_LIFE_S)) return std::nullopt;
    const float one = 1.0f - 2.0f * static_cast<float>(age);
    const float f = one * one;
    if (!(f > 0.0f)) return std::nullopt;
    return f;
}

std::optional<float> bolt_alpha(double age) {
    if (age >= static_cast<double>(BOLT_LIFE_S)) return std::nullopt;
    return 1.0f - static_cast<float>(age) / BOLT_LIFE_S;
}

float white_flash_alpha(double age) {
    if (age < static_cast<double>(0.15f)) return 1.0f;
    const float t = static_cast<float>(age) - 0.15f;
    if (t >= 0.0f && t < 0.5f) {
        const float one = 1.0f - 2.0f * t;
        return one * one;
    }
    return 0.0f;
}

// A rise over the last seen value restarts the flash and sets a new peak; a fall is just recorded.
// The values 0, 40, 39, 60 flash at 40 and again at 60. Without a value the seen one goes back to
// 0, so the next stun above 0 counts as a rise.
bool stun_rise(Lightning& l, std::optional<std::uint8_t> stun, double now) {
    if (!stun) {
        l.stun_seen = 0;
        return false;
    }
    if (*stun <= l.stun_seen) {
        l.stun_seen = *stun;
        return false;
    }
    l.stun_flash = now;
    l.stun_peak = l.stun_seen = *stun;
    return true;
}

// The share of the peak that is left: a peak of 40 with 10 remaining gives 0.25, so the dip eases
// off as the stun runs down. The first test keeps a peak of 0 out of the division.
float dip_factor(const Lightning& l) {
    if (l.stun_peak == 0) return 0.0f;
    return std::min(static_cast<float>(l.stun_seen) / static_cast<float>(l.stun_peak), 1.0f);
}

// At f = 1 the camera sinks 0.5 m and rolls by 0.12 rad, since a quaternion holds half the angle.
// Multiplying on the right turns it about its own z axis, whichever way it faces.
void apply_dip(glm::vec3& translation, glm::quat& rotation, float f) {
    translation.y -= 0.5f * f;
    rotation = rotation * glm::quat(std::cos(0.06f * f), 0.0f, 0.0f, std::sin(0.06f * f));
}

// Unlit and additive with colours above 1, so the bolt brightens what is behind it. The ribbon is
// a flat strip that keeps its facing, so culling is off to show it from behind as well.
renderer::lit::LitMaterial bolt_material() {
    renderer::lit::LitMaterial m;
    m.base_color = glm::vec4(6.0f, 6.5f, 8.0f, 1.0f);
    m.unlit = true;
    m.alpha = renderer::lit::AlphaMode::Additive;
    m.cull = renderer::CullMode::None;
    m.cast_shadows = false;
    return m;
}

// These lights are spawned once and reused: indices 0 and 1 show the strike slots, index 2 the far
// storm. They stay hidden until drive_flash_lights has something for them.
void spawn_flash_lights(engine::World& w) {
    for (std::uint32_t i = 0; i < 3; ++i) {
        renderer::lit::PointLight light;
        light.color = glm::vec3(0.85f, 0.9f, 1.0f);
        light.intensity = 0.0f;
        light.range = FLASH_RANGE_M;
        light.radius = 0.0f;
        w.spawn(FlashLight{i}, visuals::Transform{}, visuals::PointLightC{light}, visuals::Visibility{false});
    }
}

void lightning_system(engine::World& w) {
    const auto strikes = w.read<game::mirror::StrikeSeen>();
    if (strikes.empty()) return;
    const auto cam = visuals::game_camera(w);
    const visuals::Transform* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    if (!eye) return;  // the strikes of a frame without a camera are dropped
    const glm::vec3 camera = eye->translation;
    const double now = now_of(w);
    auto& l = w.resource_mut<Lightning>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    auto* materials = w.get_resource_mut<BoltMaterials>();
    // The prototype is set by the render setup. Until then a strike makes no bolt but still lights
    // a slot.
    const bool can_draw = stores && stores->assets && materials && materials->prototype;
    engine::Commands commands = w.commands();
    std::size_t spawned = 0;
    for (const auto& s : strikes) {
        const std::vector<glm::vec3> channel = strike_channel(s);
        const glm::vec3 origin = channel.back();
        if (can_draw && spawned < BOLTS_PER_FRAME) {
            ++spawned;
            const renderer::MeshId mesh = stores->assets->add_mesh(build_bolt_channels(channel, camera, origin));
            renderer::MaterialId material;
            // A bolt needs a material of its own because fade_bolts writes the alpha into it. A
            // recycled one still holds its last bolt's alpha and is overwritten from the
            // prototype.
            if (!materials->free.empty()) {
                material = materials->free.back();
                materials->free.pop_back();
                *stores->assets->edit_material(material) = *materials->prototype;
            } else {
                material = stores->assets->add_material(*materials->prototype);
            }
            visuals::Transform at;
            at.translation = origin;
            commands.spawn(Bolt{now}, render::MeshDraw{mesh, material}, at, render::NoShadow{});
        } else if (can_draw) {
            ++l.bolts_skipped;
        }
        FlashSlot& slot = l.slots[choose_slot(l.slots)];
        // The light hangs 50 m above the strike point. The strike's value is kept as the cell id
        // that drive_flash_lights compares with the tower ids.
        slot = FlashSlot{true, now, origin + glm::vec3(0.0f, 50.0f, 0.0f), s.value};
    }
}

void fade_bolts(engine::World& w) {
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    auto* materials = w.get_resource_mut<BoltMaterials>();
    if (!stores || !stores->assets || !materials) return;
    const double now = now_of(w);
    engine::Commands commands = w.commands();
    w.query<const Bolt, const render::MeshDraw>().each([&](engine::Entity e, const Bolt& b, const render::MeshDraw& draw) {
        if (!stores->assets->material(draw.material)) return;
        if (const auto alpha = bolt_alpha(now - b.born)) {
            // Byte 12 is the fourth float of the uniforms, so the colour before it stays
            // untouched.
            std::memcpy(stores->assets->edit_material(draw.material)->uniforms.data() + 12, &*alpha, 4);
            return;
        }
        // The mesh goes with the bolt; its material waits for the next bolt.
        stores->assets->remove_mesh(draw.mesh);
        materials->free.push_back(draw.material);
        commands.despawn(e);
    });
}

void start_stun_flash(engine::World& w) {
    std::uint8_t stun = 0;
    std::size_t own = 0;
    w.query<const game::protocol::PlayerState>().with<game::mirror::OwnPlayer>().each(
        [&](const game::protocol::PlayerState& s) {
            ++own;
            stun = s.stun;
        });
    auto& l = w.resource_mut<Lightning>();
    const double now = now_of(w);
    // A count of own players other than one is passed on as no value, which resets the seen stun.
    if (!stun_rise(l, own == 1 ? std::optional<std::uint8_t>(stun) : std::nullopt, now)) return;
    bool shown = false;
    w.query<const WhiteFlash>().each([&](const WhiteFlash&) { shown = true; });
    // An overlay that is still fading is reused: stun_rise has moved the start time, so
    // fade_white_flash takes it back to full white.
    if (!shown) {
        ui_toolkit::Node node;
        node.width = ui_toolkit::Val::percent(100.0f);
        node.height = ui_toolkit::Val::percent(100.0f);
        w.commands().spawn(node, ui_toolkit::BackgroundColor{white_at(1.0f)}, ui_toolkit::GlobalZIndex{WHITE_FLASH_Z},
                           ui_toolkit::Pickable::ignore(), WhiteFlash{});
    }
    auto* bank = w.get_resource<client::sound::SoundBank>();
    auto* requests = w.get_resource_mut<client::sound::SoundRequests>();
    auto* rng = w.get_resource_mut<client::sound::SoundRng>();
    // The flash is already started here, so a world without sound loses just the ringing.
    if (!bank || !requests || !rng) return;
    const std::uint32_t seed = rng->next();
    const client::sound::SoundId id = *client::sound::sound_id("ringing");
    client::sound::SoundRequest r;
    r.time = bank->clock();
    r.gain_db = RINGING_DB;
    r.seed = seed;
    r.sound = id;
    r.bank_category = client::sound::sources::category_of(*bank, id);
    r.tier = 0;  // unranked: it may take the last places of the queue
    if (requests->push(r)) ++l.ringing_queued;
}

void fade_white_flash(engine::World& w) {
    const auto& l = w.resource<Lightning>();
    const float alpha = l.stun_flash ? white_flash_alpha(now_of(w) - *l.stun_flash) : 0.0f;
    engine::Commands commands = w.commands();
    w.query<const WhiteFlash>().each([&](engine::Entity e, const WhiteFlash&) {
        if (alpha > 0.0f) {
            if (auto* bg = w.get_mut<ui_toolkit::BackgroundColor>(e)) bg->color = white_at(alpha);
        } else {
            commands.despawn(e);
        }
    });
}

// Picks the tower whose flash is brightest at the camera, by glow * 2e6 over the squared distance,
// within 8000 m (6.4e7 is its square). A glow of 0.25 at 1000 m gives 0.5 and beats a full glow at
// 3000 m with 0.22. The distance runs to a point 200 m up, where the light is placed.
std::optional<FarLight> far_storm_light(const far::FarTowers& towers, glm::vec3 camera) {
    std::optional<FarLight> best;
    float best_ratio = 0.0f;
    const std::size_t n = std::min<std::size_t>(towers.tower_count, far::MAX_FAR);
    for (std::size_t i = 0; i < n; ++i) {
        const far::FarTower& t = towers.towers[i];
        if (!(t.glow > 0.0f)) continue;
        const auto dx = static_cast<float>(static_cast<double>(camera.x) - t.x);
        const auto dz = static_cast<float>(static_cast<double>(camera.z) - t.z);
        const float dy = camera.y - 200.0f;
        const float d2 = std::max(dx * dx + dy * dy + dz * dz, 1.0f);
        if (!(d2 < 6.4e7f)) continue;
        const float brightness = t.glow * 2.0e6f;
        const float ratio = brightness / d2;
        // Equal ratios: the later tower wins.
        if (!best || ratio >= best_ratio) {
            best = FarLight{glm::vec3(static_cast<float>(t.x), 200.0f, static_cast<float>(t.z)), brightness};
            best_ratio = ratio;
        }
    }
    return best;
}

void drive_flash_lights(engine::World& w) {
    const double now = now_of(w);
    const auto cam = visuals::game_camera(w);
    const visuals::Transform* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    const glm::vec3 camera = eye ? eye->translation : glm::vec3(0.0f);
    auto* towers = w.get_resource_mut<far::FarTowers>();
    // Chosen before strikes raise the tower glows below, so a strike on a far tower doesn't turn
    // on the third light in the same frame.
    const std::optional<FarLight> storm = towers ? far_storm_light(*towers, camera) : std::nullopt;
    auto& l = w.resource_mut<Lightning>();
    std::array<std::optional<float>, 2> lit{};
    for (std::size_t i = 0; i < 2; ++i) {
        lit[i] = slot_factor(l.slots[i], now);
        if (!lit[i]) l.slots[i].active = false;
    }
    // A strike on a far tower's cell lights that tower too.
    if (towers) {
        const std::size_t n = std::min<std::size_t>(towers->tower_count, far::MAX_FAR);
        for (std::size_t i = 0; i < 2; ++i) {
            if (!lit[i]) continue;
            for (std::size_t k = 0; k < n; ++k) {
                // A reference, so the raised glow lands in the FarTowers resource itself. The
                // larger value wins, and a strike can't dim a flash the tower already has.
                float& glow = towers->towers[k].glow;
                if (towers->towers[k].id == l.slots[i].cell && !std::isnan(glow)) glow = std::max(glow, *lit[i]);
            }
        }
    }
    w.query<const FlashLight, visuals::Transform, visuals::PointLightC, visuals::Visibility>().each(
        [&](const FlashLight& f, visuals::Transform& t, visuals::PointLightC& p, visuals::Visibility& v) {
            if (f.index < 2 && lit[f.index]) {
                t.translation = l.slots[f.index].position;
                p.light.intensity = SLOT_INTENSITY * *lit[f.index];
            } else if (f.index >= 2 && storm) {
                t.translation = storm->position;
                p.light.intensity = storm->intensity;
            } else {
                if (v.visible) v.visible = false;
                return;
            }
            if (!v.visible) v.visible = true;
        });
}

// The dip is added to whatever transform is there and isn't taken back afterwards, so it relies on
// the camera being placed anew each frame; otherwise the dips would pile up.
void stun_camera_dip(engine::World& w) {
    const float f = dip_factor(w.resource<Lightning>());
    if (!(f > 0.0f)) return;
    if (const auto* o = w.get_resource<ui::Overlays>();
        o && std::find(o->kinds.begin(), o->kinds.end(), PHOTO_OVERLAY) != o->kinds.end())
        return;
    const auto cam = visuals::game_camera(w);
    if (!cam) return;
    if (auto* t = w.get_mut<visuals::Transform>(*cam)) apply_dip(t->translation, t->rotation, f);
}

void add_lightning_systems(engine::App& app, engine::SystemSet weather_set) {
    using engine::system;
    if (!app.world().has_resource<Lightning>()) app.insert_resource(Lightning{});
    if (!app.world().has_resource<BoltMaterials>()) app.insert_resource(BoltMaterials{});
    engine::World* world = &app.world();
    // The bolt's pipeline and its first material come with the renderer.
    client::app::add_render_setup(app, [world](renderer::Renderer& r) {
        const renderer::lit::LitMaterial m = bolt_material();
        r.pipelines().add(renderer::lit::lit_pipeline_name(m), renderer::lit::lit_pipeline_desc(m));
        const auto fallback = renderer::lit::FallbackImages::add_to(r.assets());
        world->resource_mut<BoltMaterials>().prototype = renderer::lit::to_material(m, fallback);
    });
    app.add_systems(engine::Startup, system("client::weather::spawn_flash_lights", spawn_flash_lights));
    app.add_systems(engine::Update, engine::group(system("client::weather::lightning_system", lightning_system),
                                                  system("client::weather::fade_bolts", fade_bolts))
                                        .in_set(weather_set));
    // With the sound engine they are sound sources after its interface cues; without it they
    // still flash and dip.
    app.add_systems(engine::Update, system("client::weather::start_stun_flash", start_stun_flash)
                                        .in_set(weather_set)
                                        .in_set(client::sound::SOUND_SOURCES)
                                        .after_if_present(client::sound::SOUND_UI));
    app.add_systems(engine::Update, system("client::weather::fade_white_flash", fade_white_flash)
                                        .in_set(weather_set)
                                        .in_set(client::sound::SOUND_SOURCES)
                                        .after_if_present(client::sound::SOUND_UI));
    // Placed after the camera follows, which could otherwise overwrite the dip, and before the
    // hierarchy pass, so that the dip is in the transform it reads.
    app.add_systems(engine::PostUpdate, system("client::weather::stun_camera_dip", stun_camera_dip)
                                            .after_if_present(frame_order::FOLLOW_CAMERA)
                                            .before_if_present(renderer::hierarchy::PROPAGATE)
                                            .run_if(weather_enabled));
    // PostUpdate comes after Update, so the slots and tower glows read here are this frame's.
    app.add_systems(engine::PostUpdate, system("client::weather::drive_flash_lights", drive_flash_lights)
                                            .before_if_present(renderer::hierarchy::PROPAGATE)
                                            .run_if(weather_enabled));
}

}  // namespace client::weather::lightning
