/*
 * Derives a wind purely from a seed and a time, so equal inputs give equal wind and no history has
 * to be stored. The plugin puts a Wind resource in the world, and an update system refreshes its
 * seed, time and velocity unless it is held. A second system hands the water material the seed's
 * steady wind rather than the swinging velocity. Both paths start from the same base vector, which
 * is hashed from the seed.
 */
#include "client/wind/wind.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/profile.hpp"
#include "client/weather/weather.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "platform/random.hpp"

namespace client::wind {

namespace {

std::uint64_t key(std::uint64_t v) { return wind_step(wind_step(v)); }

// Keeps the top 24 bits of the hash, which a float holds exactly, so the result lies in [0, 1) and
// never rounds up to 1. The lane sits in the upper half of the key and gives independent draws
// from one key: 0 and 1 for the base wind, 2 and 3 for the swing.
float unit(std::uint64_t k, std::uint64_t lane) {
    return static_cast<float>(wind_step(k ^ (lane << 32)) >> 40) * 5.9604645e-8f;  // 2^-24
}

float lerp(float a, float b, float s) { return a + (b - a) * s; }

std::uint32_t fresh_seed() {
    std::array<std::uint8_t, 4> bytes{};
    if (const auto ok = platform::random_bytes(bytes); !ok)
        engine::log::warn("client::wind", "no random seed for the wind: {}", ok.error().message);
    std::uint32_t seed = 0;
    std::memcpy(&seed, bytes.data(), 4);
    return seed;
}

}  // namespace

std::uint64_t wind_step(std::uint64_t x) { return base::splitmix64(x); }

glm::vec2 base_wind(std::uint32_t seed) {
    const std::uint64_t k0 = key(seed);
    const float theta = unit(k0, 0) * 6.2831855f;
    const float speed = unit(k0, 1) * 3.0f + 4.0f;
    return {speed * std::cos(theta), speed * std::sin(theta)};
}

// Blends the targets of two neighbouring 600 s buckets. At t = 900 the bucket is 1.5, so n = 1, f
// = 0.5 and s = 0.5: halfway between targets 1 and 2.
glm::vec3 wind_at(std::uint32_t seed, double t) {
    const glm::vec2 b = base_wind(seed);
    // A clock that is not a number would carry into the water's ripples: it counts as 0.
    const double bucket = std::isfinite(t) ? t / 600.0 : 0.0;
    const std::int64_t n = base::saturating_cast<std::int64_t>(std::floor(bucket));
    const float f = static_cast<float>(bucket - std::floor(bucket));
    // The fade has zero slope at 0 and 1, so the wind neither jumps nor kinks where one bucket
    // hands over to the next.
    const float s = f * f * f * ((6.0f * f - 15.0f) * f + 10.0f);
    const std::uint64_t kn = key(static_cast<std::uint64_t>(n) ^ seed);
    // Added as unsigned, because n may be saturated at the largest signed value, where a signed +
    // 1 would overflow.
    const std::uint64_t kn1 = key((static_cast<std::uint64_t>(n) + 1u) ^ seed);
    const float dtheta = (2.0f * lerp(unit(kn, 2), unit(kn1, 2), s) - 1.0f) * 0.2617994f;
    const float dv = 2.0f * lerp(unit(kn, 3), unit(kn1, 3), s) - 1.0f;
    const float rx = b.x * std::cos(dtheta) - b.y * std::sin(dtheta);
    const float rz = b.y * std::cos(dtheta) + b.x * std::sin(dtheta);
    // The rotation keeps the base length of at least 4, so the divisions below never meet zero.
    const float r = std::sqrt(rx * rx + rz * rz);
    const float speed = std::sqrt(b.x * b.x + b.y * b.y) + dv;
    return {rx / r * speed, 0.0f, rz / r * speed};
}

glm::vec4 water_wind(const Wind& wind, bool waves) {
    const glm::vec2 b = base_wind(wind.seed);
    return {b.x, b.y, waves ? 1.0f : 0.0f, wind.held ? static_cast<float>(wind.time) : -1.0f};
}

void update_wind(engine::World& w) {
    auto& wind = w.resource_mut<Wind>();
    if (wind.held) return;
    // The world's cloud seed joins with the Welcome, so every client of a world shares the wind
    // and the clouds; until then (and without a server) the start-up seed.
    if (const auto* info = w.get_resource<game::mirror::WorldInfo>()) wind.seed = info->cloud_seed;
    double t = w.resource<engine::Time>().elapsed_secs();
    // A tick counts as 1/32 s: tick 3200 gives t = 100 s.
    if (const auto* clock = w.get_resource<game::mirror::ServerClock>(); clock && clock->valid) t = clock->now_tick * 0.03125;
    wind.time = t;
    wind.velocity = wind_at(wind.seed, t);
    const auto* weather = w.get_resource<weather::Weather>();
    const auto* switches = w.get_resource<visuals::FeatureSwitches>();
    // Replaces the velocity alone; seed and time stay, so the water keeps its base wind.
    if (weather && weather->wind && (!switches || switches->is_on(visuals::Feature::Weather))) wind.velocity = *weather->wind;
}

void push_water_wind(engine::World& w) {
    const auto* wind = w.get_resource<Wind>();
    const auto* water = w.get_resource<render::WaterMaterial>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (!wind || !water || !stores || !stores->assets) return;
    const auto* switches = w.get_resource<visuals::FeatureSwitches>();
    const glm::vec4 value = water_wind(*wind, !switches || switches->is_on(visuals::Feature::Waves));
    render::put_chunk_vec4(*stores->assets, water->handle, render::chunk_block::WIND, value);
}

void WindPlugin::build(engine::App& app) const {
    using engine::system;
    // A Wind inserted beforehand, such as a held one, is kept with its seed.
    if (!app.world().has_resource<Wind>()) {
        Wind wind;
        wind.seed = fresh_seed();
        wind.velocity = wind_at(wind.seed, 0.0);
        app.insert_resource(wind);
    }
    app.add_systems(engine::Update, engine::group(system("client::wind::update_wind", update_wind)
                                                      .after_if_present(weather::WEATHER_SYSTEMS),
                                                  system("client::wind::push_water_wind", push_water_wind)));
}

}  // namespace client::wind
