/*
 * Turns the frame's block breaks, blasts and lit fuses into sound work, by two routes. Breaks
 * become events that the `Aggregator` folds together and later flushes into `SoundRequests`, so
 * its refresh, fold and flush have to run in that order. Blasts and fuses push their requests
 * straight into the same queue. `Patters` carries state between frames: a large blast books a slot
 * there, and a later frame plays it once its time has come. Sounds here are looked up by name.
 */
#include "client/sound/sources.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "client/sound/plugin.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "voxel_core/blocks.hpp"

namespace client::sound {

namespace {

// Bed kind of each material class: 0 hard, 1 soft, 2 wood.
constexpr std::array<std::uint8_t, 8> BED_OF_MATERIAL{0, 0, 0, 2, 1, 1, 0, 1};

Vec3 centre(const game::protocol::BlockPos& p) {
    return {static_cast<float>(p.x) + 0.5F, static_cast<float>(p.y) + 0.5F, static_cast<float>(p.z) + 0.5F};
}

double dist(const Vec3& a, const Vec3& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Queues one ranked sound (tier 1) in the world. `sound_id` is dereferenced unchecked, so `name`
// has to be one that it knows.
void push_at(SoundRequests& requests, std::string_view name, const Vec3& at, double now, float gain_db, std::uint32_t seed,
             std::optional<Keyed> keyed = std::nullopt) {
    SoundRequest r;
    r.position = at;
    r.time = now;
    r.gain_db = gain_db;
    r.seed = seed;
    r.sound = *sound_id(name);
    r.keyed = keyed;
    r.tier = 1;
    (void)requests.push(r);  // a full queue counts it in `dropped`
}

}  // namespace

// The material decides the bed, while the actor decides whether there is a sound and which one.
// Undefined blocks and materials outside `BED_OF_MATERIAL` give none.
std::optional<SoundEvent> break_event(const game::mirror::BlockBroken& b, const Vec3& listener, bool predicted) {
    if (b.block == 0 || b.block > 47 || b.block == 26) return std::nullopt;
    const voxel_core::BlockDef* def = voxel_core::block_def(b.block);
    if (def == nullptr) return std::nullopt;
    const auto m = static_cast<std::uint8_t>(def->material);
    if (m >= BED_OF_MATERIAL.size()) return std::nullopt;
    SoundId sound = 0;
    // For plain edits, blasts, impacts and destruction the material's number is itself the sound
    // id, so the first sound ids must stay in the order of the materials. Actors not listed,
    // `CAUSE_EXPIRE` and `CAUSE_FIRE` among them, are silent.
    switch (b.actor) {
        case 0:
        case CAUSE_BLAST:
        case CAUSE_IMPACT:
        case CAUSE_DESTRUCTION: sound = m; break;
        case CAUSE_BURN: sound = *sound_id("fire.burnout"); break;
        default: return std::nullopt;
    }
    SoundEvent e;
    e.position = centre(b.pos);
    e.sound = sound;
    e.bed = BED_OF_MATERIAL[m];
    const double d = dist(listener, e.position);
    // Tier 0 skips the loudness ranking, so it is kept for the player's own predicted breaks
    // within 16 m (256 is 16 squared).
    e.tier = b.actor == 0 && predicted && d * d <= 256.0 ? 0 : 1;
    return e;
}

// Size 7 is the 0 dB reference. Size 0 counts as 1, about -16.9 dB, and sizes above 28 count as
// 28, about +12 dB.
float blast_gain_db(std::uint8_t size) {
    const int s = std::clamp<int>(size == 0 ? 1 : size, 1, 28);
    return static_cast<float>(20.0 * std::log10(s / 7.0));
}

// Full level up to 60 m, then a quarter cosine down to silence at 100 m: at 80 m t is 0.5 and the
// result about -3 dB. The negated test also turns a NaN distance away.
std::optional<float> near_blast_db(double d) {
    if (!(d < 100.0)) return std::nullopt;
    const double t = std::clamp((d - 60.0) / 40.0, 0.0, 1.0);
    if (t >= 1.0) return std::nullopt;
    return static_cast<float>(20.0 * std::log10(std::cos(t * std::numbers::pi / 2.0)));
}

// The top 53 bits of the mixed key give a fraction from 0 to just under 1, so the delay runs from
// 0.3 s to about 1.2 s. Equal keys give equal delays.
double patter_delay_s(std::uint16_t key) {
    const std::uint64_t z = chain_mix(0x706174746572ULL, key);
    const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
    return 0.3 + u * 0.8999999999999999;
}

// Events from the second list count as far: of those only the distant blast and the muzzle sound,
// and no patter is booked. Kinds 2 to 4 make no sound.
void blast_requests(const game::mirror::FxEvent& e, const Vec3& listener, double now, Patters& patters,
                    SoundRequests& requests) {
    const Vec3 at = centre(e.pos);
    const bool far = e.second_list;
    const std::uint32_t seed = e.value;
    if (e.kind == 0) {
        const float g = blast_gain_db(e.extra);
        push_at(requests, "blast.far", at, now, g, seed);
        if (!far) {
            if (const auto near = near_blast_db(dist(listener, at))) push_at(requests, "blast.near", at, now, g + *near, seed);
            push_at(requests, "fire.blast_tail", at, now, g, seed);
            if (e.extra >= 3) {
                // Takes the first free slot. With all eight pending the patter is left out, and
                // the blast itself still sounds.
                for (Patters::Slot& s : patters.slots) {
                    if (s.pending) continue;
                    s = Patters::Slot{true, now + patter_delay_s(e.value), at, seed};
                    break;
                }
            }
        }
    } else if (e.kind == 1) {
        push_at(requests, "muzzle", at, now, 0.0F, seed);
    } else if (e.kind == 5) {
        if (!far) push_at(requests, "extinguish", at, now, 0.0F, seed);
    } else if (e.kind >= 6) {
        if (!far) push_at(requests, "wreck", at, now, 0.0F, seed);
    }
}

// Frees each slot as it plays. Delays are at least 0.3 s, so a patter booked in this frame is not
// yet due when this runs after the blasts.
void due_patters(double now, Patters& patters, SoundRequests& requests) {
    for (Patters::Slot& s : patters.slots) {
        if (!s.pending || s.due > now) continue;
        push_at(requests, "fire.patter", s.position, now, 0.0F, s.seed);
        s = Patters::Slot{};
    }
}

// Loops the four nearest fuses within 32 m. `held` stays sorted by distance, nearest first, with
// `n` entries in use.
void fuse_requests(const std::vector<game::protocol::BlockPos>& lit, const Vec3& listener, double now,
                   SoundRequests& requests) {
    struct Held {
        game::protocol::BlockPos pos;
        double d;
    };
    std::array<Held, 4> held{};
    std::size_t n = 0;
    for (const auto& p : lit) {
        const double d = dist(listener, centre(p));
        // While fewer than four are held the limit is infinite, so any fuse in range gets in.
        const double fourth = n < 4 ? std::numeric_limits<double>::infinity() : held[3].d;
        if (!(d <= 32.0) || !(d < fourth)) continue;
        // A full list overwrites its farthest entry, then the new one moves forward. With 5, 9, 12
        // and 20 m held, a fuse at 10 m replaces the 20 and passes the 12, leaving 5, 9, 10 and
        // 12.
        std::size_t at = n < 4 ? n++ : 3;
        held[at] = {p, d};
        while (at > 0 && held[at - 1].d > held[at].d) {
            std::swap(held[at - 1], held[at]);
            --at;
        }
    }
    const SoundId fuse = *sound_id("fuse");
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = held[i].pos;
        // The key depends only on the block and the sound, so the same fuse refreshes its playing
        // voice each frame instead of starting another. The casts through 32 bits keep a negative
        // x from spilling its sign into the half that holds y.
        std::uint64_t k = chain_mix(0x01a6c5e29f68be52ULL,
                                    (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.y)) << 32) | static_cast<std::uint32_t>(p.x));
        k = chain_mix(k, (static_cast<std::uint64_t>(fuse) << 32) | static_cast<std::uint32_t>(p.z));
        // With a hold of zero the loop ends at the first later update in which its fuse is not
        // requested again.
        push_at(requests, "fuse", centre(p), now, 0.0F, static_cast<std::uint32_t>(k), Keyed{0.0F, k});
    }
}

namespace {

void refresh_aggregator(engine::World& w) {
    w.resource_mut<Aggregator>().refresh(w.resource<SoundBank>(), w.resource<Listener>().position);
}

void flush_aggregates_system(engine::World& w) { w.resource_mut<Aggregator>().flush(w.resource_mut<SoundRequests>()); }

void play_break_sounds(engine::World& w) {
    const Vec3 listener = w.resource<Listener>().position;
    const auto* predictions = w.get_resource<game::mirror::EditPredictions>();
    Aggregator& agg = w.resource_mut<Aggregator>();
    for (const game::mirror::BlockBroken& b : w.read<game::mirror::BlockBroken>()) {
        // Without the predictions resource no break counts as predicted, and all of them are
        // ranked.
        const bool predicted = predictions != nullptr && !predictions->block_predictions.empty() &&
                               predictions->block_predictions.contains(b.pos);
        if (auto e = break_event(b, listener, predicted)) agg.aggregate_event(*e);
    }
}

void play_blast_sounds(engine::World& w) {
    const Vec3 listener = w.resource<Listener>().position;
    const double now = w.resource<SoundBank>().clock();
    Patters& patters = w.resource_mut<Patters>();
    SoundRequests& requests = w.resource_mut<SoundRequests>();
    for (const game::mirror::FxEvent& e : w.read<game::mirror::FxEvent>()) blast_requests(e, listener, now, patters, requests);
    due_patters(now, patters, requests);
}

void play_fuse_loops(engine::World& w) {
    const double now = w.resource<SoundBank>().clock();
    fuse_requests(w.resource<Fuses>().lit, w.resource<Listener>().position, now, w.resource_mut<SoundRequests>());
}

}  // namespace

// Inserts each resource only when it is absent, so state that is already in the app is kept.
void sound_sources_block(engine::App& app) {
    using engine::system;
    app.add_message<game::mirror::BlockBroken>();
    app.add_message<game::mirror::FxEvent>();
    if (!app.world().has_resource<Aggregator>()) app.insert_resource(Aggregator{});
    if (!app.world().has_resource<Fuses>()) app.insert_resource(Fuses{});
    if (!app.world().has_resource<Patters>()) app.insert_resource(Patters{});
    // The chain makes every fold see this frame's listener and bank, and the flush see every fold.
    // Blasts and fuses sit in the outer set alone, as they don't touch the aggregator.
    app.configure_sets(engine::Update, engine::chain_sets(AGGREGATE_BEGIN, AGGREGATE_FOLD, AGGREGATE_FLUSH).in_set(SOUND_SOURCES));
    app.add_systems(engine::Update, system("client::sound::refresh_aggregator", refresh_aggregator).in_set(AGGREGATE_BEGIN));
    app.add_systems(engine::Update, system("client::sound::play_break_sounds", play_break_sounds).in_set(AGGREGATE_FOLD));
    app.add_systems(engine::Update,
                    system("client::sound::flush_aggregates", flush_aggregates_system).in_set(AGGREGATE_FLUSH));
    app.add_systems(engine::Update, engine::group(system("client::sound::play_blast_sounds", play_blast_sounds),
                                                  system("client::sound::play_fuse_loops", play_fuse_loops))
                                        .in_set(SOUND_SOURCES));
}

}  // namespace client::sound
