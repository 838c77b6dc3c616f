/*
 * Turns the storm cells of the weather view into the towers and shafts to draw. far_towers_system
 * copies the FarTowers resource, lets choose_far rebuild its lists, refreshes the cover mask and
 * writes the copy back if it differs. choose_far takes the current step and the following one from
 * the tick, pairs their cells by id and builds a tower and a shaft from a pair where it qualifies.
 * The cells of a step must be sorted by id, since pairing is a binary search. Flash times come
 * from hashes, with no stored state.
 */
#include "client/weather/far_towers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/textures.hpp"
#include "client/weather/weather.hpp"
#include "base/hash.hpp"
#include "engine/time.hpp"

namespace client::weather::far {
namespace {

std::uint8_t kind_of(const Cell& c) { return static_cast<std::uint8_t>(c.phase & 0xFB); }
bool lightning_of(const Cell& c) { return (c.phase & 4) != 0; }
float top_of(const Cell& c) { return 200.0f + 8.0f * static_cast<float>(c.top); }
float lerp(float a, float b, float f) { return a + (b - a) * f; }

const game::mirror::ReceivedStorms* frame_of(const game::mirror::WeatherView& view, std::uint32_t step) {
    for (const auto& f : view.storms)
        if (f.step == step) return &f;
    return nullptr;
}

const Cell* twin_in(const game::mirror::ReceivedStorms* next, std::uint16_t id) {
    if (!next) return nullptr;
    const auto& cells = next->storms;
    const auto it = std::lower_bound(cells.begin(), cells.end(), id, [](const Cell& c, std::uint16_t v) { return c.id < v; });
    return it != cells.end() && it->id == id ? &*it : nullptr;
}

// The clamp comes before the cast because converting a double outside the int32 range is
// undefined. NaN would pass through the clamp, so it is caught first.
std::int32_t saturate32(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

template <typename T>
std::uint32_t keep_nearest(std::vector<std::pair<double, T>>& held, std::array<T, MAX_FAR>& out, std::uint32_t max_far) {
    // strong_order stays a total order even with NaN distances, where a plain < would break the
    // sort's precondition. Equal distances keep their input order.
    std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
    const std::size_t n = std::min<std::size_t>({max_far, held.size(), MAX_FAR});
    out = {};
    // Farthest first: slot 0 the n-th nearest, the last slot the nearest.
    for (std::size_t i = 0; i < n; ++i) out[i] = held[n - 1 - i].second;
    return static_cast<std::uint32_t>(n);
}

}  // namespace

FarQuality far_quality_row(std::uint32_t tier) {
    if (tier == 0) return {8, 8};
    if (tier == 2) return {16, 4};
    return {12, 4};
}

FarQuality far_quality_of(const visuals::GraphicsSettings& g) { return {g.g14, g.g15}; }

void FollowFarQuality::operator()(engine::World& w) const {
    visuals::follow_live_row<FarQuality>(w, own, far_quality_of);
}

// t is the tick within the step, 0 to 1919 at 64 ticks a second, so f runs from 0 towards 1 over
// 30 s. Drift is held in quarter metres a second: vx = 8 at t = 640 moves the tower 2 m/s * 10 s =
// 20 m. The glow stays 0 here; choose_far fills it in.
std::optional<FarTower> far_tower_from_cell(const Cell& cell, const Cell* twin, bool has_next, std::uint32_t t) {
    const std::uint8_t kind = kind_of(cell);
    if (kind > 1) return std::nullopt;
    float top = top_of(cell);
    // A top value of 3 gives 224 m and is rejected, 4 gives 232 m and passes. The anvil depth
    // below counts from the same 225 m, so it can't go negative.
    if (!(top > 225.0f)) return std::nullopt;
    const float f = static_cast<float>(t) / 1920.0f;
    const glm::vec2 v = glm::vec2(static_cast<float>(cell.vx), static_cast<float>(cell.vz)) * 0.25f;
    const float s = static_cast<float>(t) / 64.0f;
    const double bx = static_cast<double>(cell.x) + static_cast<double>(v.x * s);
    const double bz = static_cast<double>(cell.z) + static_cast<double>(v.y * s);
    float r = 16.0f * static_cast<float>(cell.radius);
    float m = kind == 1 ? 1.0f : 0.0f;
    // Without a twin the cell fades out over the step. If the next step is missing or empty,
    // has_next is false and the cell stays at full fade instead of vanishing.
    float fade = has_next ? 1.0f - f : 1.0f;
    if (twin && kind_of(*twin) < 3) {
        r = lerp(r, 16.0f * static_cast<float>(twin->radius), f);
        m = lerp(m, kind_of(*twin) == 1 ? 1.0f : 0.0f, f);
        // The twin would make no tower itself, being of kind 2 or too low, so this one fades out
        // and keeps its own top.
        if (kind_of(*twin) == 2 || top_of(*twin) <= 225.0f) {
            fade = has_next ? 1.0f - f : 1.0f;
        } else {
            top = lerp(top, top_of(*twin), f);
            fade = 1.0f;
        }
    }
    // A cell without drift has an infinite inverse length; the anvil then leans towards +x, which
    // keeps NaN out of its position.
    const float inv = 1.0f / glm::length(v);
    const glm::vec2 dir = std::isfinite(inv) && inv > 0.0f ? v * inv : glm::vec2(1.0f, 0.0f);
    FarTower out;
    out.x = bx;
    out.z = bz;
    // The anvil is shifted along the drift. Radius 50 and top 100 at m = 1 give r = 800 m and a
    // top of 1000 m: the shift is 240 m, the base radius 640 m, the anvil radius 800 m and its
    // depth 0.2 * 775 = 155 m.
    out.anvil_x = bx + static_cast<double>(dir.x * 0.3f * r * m);
    out.anvil_z = bz + static_cast<double>(dir.y * 0.3f * r * m);
    out.base_radius = 0.8f * r;
    out.top = top;
    out.anvil_radius = r * (0.8f + 0.19999999f * m);
    out.anvil_depth = 0.2f * m * (top - 225.0f);
    out.fade = fade;
    out.id = cell.id;
    return out;
}

std::optional<FarShaft> far_shaft_from_cell(const Cell& cell, const Cell* twin, bool has_next, std::uint32_t t, double cx,
                                            double cz) {
    const std::uint8_t kind = kind_of(cell);
    if (kind > 2) return std::nullopt;
    const float f = static_cast<float>(t) / 1920.0f;
    float r = 16.0f * static_cast<float>(cell.radius);
    float s = static_cast<float>(cell.strength) / 255.0f;
    float w = kind == 2 ? 0.5f : 1.0f;
    if (twin && kind_of(*twin) <= 2) {
        r = lerp(r, 16.0f * static_cast<float>(twin->radius), f);
        s = lerp(s, static_cast<float>(twin->strength) / 255.0f, f);
        w = lerp(w, kind_of(*twin) == 2 ? 0.5f : 1.0f, f);
    }
    const glm::vec2 v = glm::vec2(static_cast<float>(cell.vx), static_cast<float>(cell.vz)) * 0.25f;
    const float secs = static_cast<float>(t) / 64.0f;
    const double x = static_cast<double>(cell.x) + static_cast<double>(v.x * secs);
    const double z = static_cast<double>(cell.z) + static_cast<double>(v.y * secs);
    const float fade = twin ? 1.0f : has_next ? 1.0f - f : 1.0f;
    const auto d = static_cast<float>(std::hypot(x - cx, z - cz));
    // Zero inside the cell's radius and full from 1000 m outside it, so a shaft thins out as the
    // camera comes near: r = 800 and a distance of 1300 m give 0.5.
    const float p = std::clamp((d - r) / 1000.0f, 0.0f, 1.0f);
    // Runs from 6 at no strength to 40 at full strength, halved for kind 2. A zero radius gives no
    // rain, and the test below drops zero and NaN amounts alike.
    const float rain = std::isfinite(r) && r > 0.0f ? (34.0f * s + 6.0f) * w : 0.0f;
    const float amount = fade * p * rain;
    if (!(amount > 0.0f)) return std::nullopt;
    return FarShaft{x, z, r, amount, cell.id};
}

// Draws a Poisson sequence: gaps of -log(1 - u) / lambda seconds add up until they leave the 10 s
// window. Lambda goes from 0.025 a second at strength 0 to 0.1 at strength 255, which is one flash
// a window on average. The result depends on nothing but the cell and the window, so clients
// holding the same cell get the same times.
std::vector<float> flash_times(const Cell& cell, std::uint64_t window) {
    std::vector<float> out;
    if (!lightning_of(cell) || kind_of(cell) != 1) return out;
    const double s = static_cast<double>(cell.strength) / 255.0;
    const double lambda = (s * 1.5 + 0.5) * 3.0 / 60.0;
    const std::uint64_t h = base::splitmix64(window);
    double tau = 0.0;
    for (std::uint64_t j = 0; j < 16; ++j) {
        const std::uint64_t y = base::splitmix64((std::uint64_t{cell.id} | j << 32) ^ h) ^ 0x4C464C4100000000ULL;
        // 53 bits fit a double exactly and keep u below 1, so the logarithm doesn't see 0.
        const double u = static_cast<double>(base::splitmix64(y) >> 11) * 0x1.0p-53;
        tau += -std::log(1.0 - u) / lambda;
        if (tau >= 10.0) break;
        out.push_back(static_cast<float>(tau));
    }
    return out;
}

float tower_flash_glow(const Cell& cell, double seconds) {
    const double windows = std::floor(std::max(seconds, 0.0) / 10.0);
    const std::uint64_t w = windows >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(windows);
    float glow = 0.0f;
    // The window before counts too, since a flash at 9.8 s still glows 0.2 s into the next one.
    // The glow falls as a square over 0.4 s: at age 0.2 s it is 0.25.
    for (const std::uint64_t window : {w, w == 0 ? 0 : w - 1}) {
        for (const float tau : flash_times(cell, window)) {
            const auto age = static_cast<float>(seconds - 10.0 * static_cast<double>(window) - static_cast<double>(tau));
            if (age >= 0.0f && age < 0.4f) {
                const float a = 1.0f - age / 0.4f;
                glow = std::max(glow, a * a);
            }
        }
        if (w == 0) break;
    }
    return glow;
}

// Takes the first of every four bytes: word 0 is made of bytes 0, 4, 8 and 12, and word 1 starts
// at byte 16. Bytes past the end of a short image count as 0.
std::array<std::uint32_t, MASK_WORDS> pack_field_mask(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, MASK_WORDS> out{};
    const auto at = [&](std::size_t i) -> std::uint32_t { return i < bytes.size() ? bytes[i] : 0u; };
    for (std::size_t i = 0; i < MASK_WORDS; ++i)
        out[i] = at(16 * i) | at(16 * i + 4) << 8 | at(16 * i + 8) << 16 | at(16 * i + 12) << 24;
    return out;
}

// A step is 1920 ticks: tick 5000 is step 2 with t = 1160, and the flash clock reads 78.125 s. If
// the view doesn't hold the current step, both lists come out empty.
void choose_far(FarTowers& out, const game::mirror::WeatherView& view, std::uint64_t tick, double cx, double cz,
                std::uint32_t max_far) {
    const std::uint64_t q = tick / 1920;
    const auto k = q > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(q);
    const auto t = static_cast<std::uint32_t>(tick % 1920);
    const double seconds = static_cast<double>(tick) / 64.0;
    const auto* now = frame_of(view, k);
    const auto* next = k != 0xFFFFFFFFu ? frame_of(view, k + 1) : nullptr;
    const bool has_next = next && !next->storms.empty();
    std::vector<std::pair<double, FarTower>> towers;
    std::vector<std::pair<double, FarShaft>> shafts;
    towers.reserve(CANDIDATES);
    shafts.reserve(CANDIDATES);
    if (now) {
        for (const Cell& c : now->storms) {
            const Cell* twin = twin_in(next, c.id);
            if (auto tower = far_tower_from_cell(c, twin, has_next, t); tower && towers.size() < CANDIDATES) {
                tower->glow = tower_flash_glow(c, seconds);
                towers.emplace_back((tower->x - cx) * (tower->x - cx) + (tower->z - cz) * (tower->z - cz), *tower);
            }
            if (auto shaft = far_shaft_from_cell(c, twin, has_next, t, cx, cz); shaft && shafts.size() < CANDIDATES)
                shafts.emplace_back((shaft->x - cx) * (shaft->x - cx) + (shaft->z - cz) * (shaft->z - cz), *shaft);
        }
    }
    out.tower_count = keep_nearest(towers, out.towers, max_far);
    out.shaft_count = keep_nearest(shafts, out.shafts, max_far);
}

bool storm_towers_enabled(const engine::World& w) {
    const auto* s = w.get_resource<visuals::FeatureSwitches>();
    return !s || (s->is_on(visuals::Feature::Weather) && s->is_on(visuals::Feature::StormTowers));
}

void far_towers_system(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    const auto* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    if (!eye) return;
    const double cx = eye->translation.x, cz = eye->translation.z;
    // Starts from the old value because the mask and its origin are refreshed only when the
    // textures change. The lists are rebuilt outright, which also drops the glow that
    // drive_flash_lights raised in them.
    FarTowers next = w.resource<FarTowers>();
    const auto& quality = w.resource<FarQuality>();
    choose_far(next, w.resource<game::mirror::WeatherView>(), w.resource<Weather>().tick, cx, cz, quality.max_far);
    next.downscale = quality.downscale;
    // Wrapping after an hour keeps the float fine enough: just below 3600 its steps are about
    // 0.00024 s.
    next.clock = static_cast<float>(std::fmod(w.resource<engine::Time>().elapsed_secs(), 3600.0));
    const auto* textures = w.get_resource<textures::WeatherTextures>();
    if (textures && w.resource_changed<textures::WeatherTextures>()) {
        const auto* stores = w.get_resource<render::MeshAssets>();
        const auto* image = stores && stores->assets ? stores->assets->texture(textures->image) : nullptr;
        next.field_mask = image && !image->value.uploads.empty() ? pack_field_mask(image->value.uploads[0].bytes)
                                                                 : std::array<std::uint32_t, MASK_WORDS>{};
        next.field_origin = {textures->origin.x, textures->origin.y};
    }
    const std::int32_t cell_x = saturate32(std::floor(cx / 1000.0)), cell_z = saturate32(std::floor(cz / 1000.0));
    const auto tile = [](std::int32_t c) {
        // Floor division by 16, where a plain / would put -1 into tile 0: -1 and -16 give -1, -17
        // gives -2. Negating c + 1 instead of c avoids an overflow at the lowest int32.
        const std::int32_t t = c >= 0 ? c / 16 : -((-(c + 1)) / 16) - 1;
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(t, -32768, 32767));
    };
    const bool any = std::any_of(next.field_mask.begin(), next.field_mask.end(), [](std::uint32_t v) { return v != 0; });
    next.field_present = textures && any && w.resource<game::mirror::WeatherView>().holds_tile(tile(cell_x), tile(cell_z));
    if (!(next == w.resource<FarTowers>())) w.resource_mut<FarTowers>() = next;
}

void add_far_tower_systems(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample) {
    if (!storm_towers_enabled(app.world())) return;
    // Has to be read before the insert below, which would make it false. It tells FollowFarQuality
    // whether the row was put in here or was there already.
    const bool own = !app.world().has_resource<FarQuality>();
    if (own) {
        const auto* live = app.world().get_resource<visuals::LiveVisuals>();
        const std::string_view name = live ? std::string_view(live->live.name) : std::string_view("medium");
        app.insert_resource(far_quality_row(name == "low" ? 0 : name == "high" ? 2 : 1));
    }
    if (!app.world().has_resource<FarTowers>()) app.insert_resource(FarTowers{});
    app.add_systems(engine::First, engine::system("client::weather::follow_far_quality", FollowFarQuality{own}));
    app.add_systems(engine::Update, engine::system("client::weather::far_towers_system", far_towers_system)
                                        .in_set(weather_set)
                                        .after(after_sample)
                                        .run_if(storm_towers_enabled));
}

}  // namespace client::weather::far
