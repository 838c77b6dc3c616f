/*
 * Turns the weather at the listener into sound requests through two per-frame systems. One probes
 * the blocks overhead a few times a second, eases three rain weights and a shared level towards
 * their targets, and requests each audible bed anew every frame under a fixed key, with a wind
 * gust beside them. The other turns strikes into claps with a due tick and holds them until the
 * sound arrives. The shelter kept in `RainBeds` also caps the thunder's cut-off. Without a
 * listener, bank or request queue both return early and leave their state as it was.
 */
#include "client/weather/sound.hpp"

#include <cmath>
#include <limits>

#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "client/weather/weather.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::weather::sound {
namespace {

namespace snd = client::sound;

// Marks a bed that makes no request: push_bed drops any gain that is not finite.
constexpr float SILENT = -std::numeric_limits<float>::infinity();
// This and the next two arrays are indexed by the SHELTER_ values, so their order must follow
// those constants.
constexpr std::array<float, 3> BED_TRIM_DB{0.0f, -4.0f, -2.0f};
constexpr std::array<float, 3> BED_CUTOFF_HZ{20000.0f, 2000.0f, 20000.0f};
constexpr std::array<const char*, 3> BED_SOUNDS{"rain.open", "rain.roof", "rain.leaves"};

// Linear and without overshoot: at most dt per call, so going from 0 to 1 takes one second at any
// frame rate.
float step_towards(float value, float target, float dt) { return value + std::clamp(target - value, -dt, dt); }

// A bed's request, when the bank can play it and it is not silent.
void push_bed(const snd::SoundBank& bank, snd::SoundRequests& requests, const char* name, std::uint64_t key, float gain_db,
              float cutoff) {
    const snd::SoundId id = *snd::sound_id(name);
    if (!std::isfinite(gain_db) || !snd::sources::usable(bank, id)) return;
    snd::SoundRequest r;
    r.keyed = snd::Keyed{0.25f, key};
    r.time = bank.clock();
    r.gain_db = gain_db;
    r.cutoff_hz = cutoff;
    r.sound = id;
    r.bank_category = snd::sources::category_of(bank, id);
    (void)requests.push(r);  // a full queue counts it
}

}  // namespace

std::uint8_t shelter_above(const BlockAt& block_at, const glm::vec3& listener) {
    // Floor, because a plain cast would put -0.5 in block 0 instead of block -1.
    const auto x = static_cast<std::int32_t>(std::floor(listener.x));
    const auto y = static_cast<std::int32_t>(std::floor(listener.y));
    const auto z = static_cast<std::int32_t>(std::floor(listener.z));
    for (std::int32_t up = 1; up <= SHELTER_REACH; ++up) {
        const std::optional<std::uint16_t> id = block_at({x, y + up, z});
        if (!id) continue;  // an unloaded chunk counts as air
        // An id outside the known kinds counts as a roof, and is caught before it is cast and
        // looked up.
        if (*id >= voxel_core::BLOCK_KIND_COUNT) return SHELTER_ROOF;
        const auto block = static_cast<voxel_core::BlockId>(*id);
        if (!voxel_core::block_is_solid(block)) continue;
        return block == voxel_core::blocks::LEAVES || block == voxel_core::blocks::LEAVES_DRY ? SHELTER_LEAVES : SHELTER_ROOF;
    }
    return SHELTER_OPEN;
}

float rain_level_target(float rain) {
    // The negated test also sends NaN to silence.
    if (!(rain > 0.0f)) return 0.0f;
    // 6 dB per doubling of the rain, shifted so that the loudest is 0 dB. Rain 1 gives -32 + 12 =
    // -20 dB, amplitude 0.1; at 0.125 and below it stays at -38 dB, and from about 10.1 upwards at
    // 0 dB.
    const float db = std::clamp(6.0f * std::log2(std::max(rain, 0.05f)) - 32.0f, -50.0f, -12.0f) + 12.0f;
    return std::pow(10.0f, db / 20.0f);
}

void crossfade(RainBeds& beds, float target_level, float dt) {
    for (std::size_t i = 0; i < 3; ++i)
        beds.weights[i] = step_towards(beds.weights[i], static_cast<std::size_t>(beds.shelter) == i ? 1.0f : 0.0f, dt);
    beds.level = step_towards(beds.level, target_level, dt);
}

std::array<float, 3> bed_gains_db(const RainBeds& beds) {
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // The quarter sine keeps the power steady while two beds trade places: at weights 0.5 and
        // 0.5 each has 0.707 of the level, and the squares add up to 1.
        const float a = std::sin(beds.weights[i] * 1.5707964f) * beds.level;
        // The test keeps zero out of the logarithm. The roof bed at weight 1 and level 0.1 gives
        // -20 - 4 = -24 dB.
        out[i] = a > 0.0f ? 20.0f * std::log10(a) + BED_TRIM_DB[i] : SILENT;
    }
    return out;
}

float gust_gain_db(const std::optional<glm::vec3>& wind, std::uint8_t shelter) {
    if (!wind) return SILENT;
    const float speed = glm::length(*wind);
    if (!(speed > 4.0f)) return SILENT;
    // Rises from speed 4 to its full value at 20, and the square below softens the start: speed 12
    // gives g = 0.5 and 20 log10(0.25), about -12 dB before the trim.
    const float g = std::min((speed - 4.0f) * 0.0625f, 1.0f);
    return 20.0f * std::log10(g * g) + BED_TRIM_DB[std::min<std::size_t>(shelter, 2)];
}

float thunder_cutoff_hz(float distance) {
    if (!(distance > 0.0f)) return 20000.0f;
    const double a = 6.0 / (8.68589 * static_cast<double>(distance)) + 0.0002;
    // `a` shrinks with distance, so this segment serves the nearer strikes, those within about 460
    // m. Both segments give 2500 Hz where they meet, so the cut-off does not jump.
    const bool far_segment = a > 0.0017;
    const double a0 = far_segment ? 0.0017 : 0.0002, a1 = far_segment ? 0.0182 : 0.0017;
    const double f0 = far_segment ? 2500.0 : 400.0, f1 = far_segment ? 11000.0 : 2500.0;
    // A straight line between the segment's ends in log-log scale. At 1000 m, a is about 0.00089,
    // which lands near 1440 Hz.
    const double f = f0 * std::exp(std::log(a / a0) * std::log(f1 / f0) / std::log(a1 / a0));
    return static_cast<float>(std::clamp(f, 200.0, 20000.0));
}

float thunder_gain_db(float distance) {
    // Loses 6 dB per doubling of distance: -10 dB at 1 km, -30 dB at 10 km. Under 300 m it stays
    // at about +0.5 dB, which also keeps zero out of the logarithm.
    return static_cast<float>(-20.0 * std::log10(std::max(static_cast<double>(distance), 300.0) / 1000.0) - 10.0);
}

bool queue_strike(Thunder& thunder, const game::mirror::StrikeSeen& strike, const glm::vec3& listener) {
    const double dx = static_cast<double>(strike.x) - listener.x, dz = static_cast<double>(strike.z) - listener.z;
    // A strike without a height is taken as level with the listener.
    const double dy = strike.y == game::mirror::STRIKE_NO_HEIGHT ? 0.0 : static_cast<double>(strike.y) - listener.y;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(d <= THUNDER_RANGE_M)) return false;
    // Travel time in ticks, 64 to the second: three seconds of travel make 192. The clamp keeps
    // the conversion to 32 bits in range; the sum with the strike's tick may wrap.
    const double delay = std::clamp(std::round(d / snd::SPEED_OF_SOUND * 64.0), 0.0, 4294967295.0);
    if (thunder.queue.size() >= THUNDER_QUEUE) thunder.queue.erase(thunder.queue.begin());
    thunder.queue.push_back({strike.extra + static_cast<std::uint32_t>(delay), static_cast<float>(d),
                             (std::uint32_t{strike.value} << 16) ^ strike.extra});
    return true;
}

bool play_due_thunder(std::uint32_t now, float cutoff_cap, const snd::SoundBank& bank, snd::SoundRequests& requests,
                      const ThunderClap& clap) {
    // The signed difference survives the wrap of the 32-bit tick: now 0xFFFFFFFE and due 5 give
    // -7, seven ticks still to wait.
    const auto age = static_cast<std::int32_t>(now - clap.due);
    // A clap due 5120 ticks (80 s) ahead or more is dropped, so a tick that jumps far back leaves
    // none waiting.
    if (age < 0) return age > -5120;
    // More than 64 ticks late is too late to play.
    if (age >= 65) return false;
    const float gain = thunder_gain_db(clap.distance);
    const snd::SoundId id = *snd::sound_id("thunder");
    if (!std::isfinite(gain) || !snd::sources::usable(bank, id)) return false;
    const float cutoff = thunder_cutoff_hz(clap.distance);
    snd::SoundRequest r;
    r.time = bank.clock();
    r.gain_db = gain;
    r.seed = clap.seed;
    r.cutoff_hz = cutoff_cap < cutoff ? cutoff_cap : cutoff;  // a NaN cap keeps the air's
    r.sound = id;
    r.bank_category = snd::sources::category_of(bank, id);
    (void)requests.push(r);  // a full queue counts it
    // Played claps leave the queue, as do those the bank cannot play; there is no second try.
    return false;
}

void update_rain_beds(engine::World& w) {
    const auto* listener = w.get_resource<snd::Listener>();
    const auto* bank = w.get_resource<snd::SoundBank>();
    auto* requests = w.get_resource_mut<snd::SoundRequests>();
    if (!listener || !bank || !requests) return;
    const auto& weather = w.resource<Weather>();
    const auto& time = w.resource<engine::Time>();
    auto& beds = w.resource_mut<RainBeds>();
    const glm::vec3 at{listener->position[0], listener->position[1], listener->position[2]};
    const double now = time.elapsed_secs();
    // `next_probe` starts at 0, so the first run probes at once; between probes the last shelter
    // stands.
    if (now >= beds.next_probe) {
        const auto* world = w.get_resource<game::mirror::ClientWorld>();
        beds.shelter = world ? shelter_above([world](voxel_core::BlockPos p) { return world->block_at(p); }, at) : SHELTER_OPEN;
        beds.next_probe = now + PROBE_EVERY_S;
    }
    crossfade(beds, rain_level_target(weather.at_listener.rain), time.delta_secs());
    const std::array<float, 3> gains = bed_gains_db(beds);
    // The keys differ by bed but stay the same from frame to frame.
    for (std::size_t i = 0; i < 3; ++i) push_bed(*bank, *requests, BED_SOUNDS[i], BED_KEY + i, gains[i], BED_CUTOFF_HZ[i]);
    push_bed(*bank, *requests, "wind.gust", GUST_KEY, gust_gain_db(weather.wind, beds.shelter),
             beds.shelter == SHELTER_ROOF ? 2000.0f : 20000.0f);
}

void queue_thunder(engine::World& w) {
    const auto strikes = w.read<game::mirror::StrikeSeen>();
    const auto* listener = w.get_resource<snd::Listener>();
    const auto* bank = w.get_resource<snd::SoundBank>();
    auto* requests = w.get_resource_mut<snd::SoundRequests>();
    if (!listener || !bank || !requests) return;  // this frame's strikes go unheard
    const glm::vec3 at{listener->position[0], listener->position[1], listener->position[2]};
    auto& thunder = w.resource_mut<Thunder>();
    for (const auto& s : strikes) (void)queue_strike(thunder, s, at);  // out of range: not heard
    const float cap = w.resource<RainBeds>().shelter == SHELTER_ROOF ? 2000.0f : 20000.0f;
    const auto now = static_cast<std::uint32_t>(w.resource<Weather>().tick);
    // The predicate plays the clap as well as deciding its removal. New strikes are queued first,
    // so one already due is heard in this same frame.
    std::erase_if(thunder.queue, [&](const ThunderClap& c) { return !play_due_thunder(now, cap, *bank, *requests, c); });
}

void add_weather_sound_systems(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample) {
    using engine::system;
    // A resource the app already holds is kept, not reset.
    if (!app.world().has_resource<RainBeds>()) app.insert_resource(RainBeds{});
    if (!app.world().has_resource<Thunder>()) app.insert_resource(Thunder{});
    const auto place = [&](engine::SystemConfig config) {
        app.add_systems(engine::Update, std::move(config)
                                            .in_set(weather_set)
                                            .in_set(snd::SOUND_SOURCES)
                                            .after(after_sample)
                                            .after_if_present(snd::SOUND_UI));
    };
    place(system("client::weather::update_rain_beds", update_rain_beds));
    place(system("client::weather::queue_thunder", queue_thunder));
}

}  // namespace client::weather::sound
