/*
 * Folds a species table, field by field, into one 64-bit FNV-1a hash. A single Feed runs through
 * the whole table, so the order of fields and of species is part of the result: reordering either
 * feeds a different byte stream. The helpers of Feed reduce their values to bytes and end in
 * byte(), the one place where the state changes.
 */
#include "game/creature_fingerprint.hpp"

#include <bit>
#include <string_view>

#include "base/hash.hpp"

namespace game {
namespace {

// The items are fed in a fixed order that is not the records' memory layout.
class Feed {
public:
    void byte(std::uint8_t b) {
        h_ ^= b;
        h_ *= base::FNV1A64_PRIME;
    }
    void zero() { byte(0); }
    // Shifts pick the low byte first, so the host's byte order does not matter: 0x1234 feeds 0x34,
    // then 0x12.
    void u16(std::uint16_t v) {
        byte(static_cast<std::uint8_t>(v));
        byte(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Takes the bit pattern, not the numeric value: 0.0 and -0.0 compare equal but feed a
    // different last byte, 0x00 and 0x80.
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }
    // The length goes first to keep neighbouring texts apart: "ab", "c" feeds 2, a, b, 1, c, while
    // "a", "bc" feeds 1, a, 2, b, c.
    void text(std::string_view s) {
        count(s.size());
        for (char c : s) byte(static_cast<std::uint8_t>(c));
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = base::FNV1A64_OFFSET;
};

void feed_species(Feed& f, const life::Species& s) {
    f.text(s.name);
    f.zero();
    f.f32(s.half_width);
    f.f32(s.height);
    f.f32(s.eye_height);
    f.f32(s.step_up);
    f.byte(s.max_drop);
    f.zero();
    f.count(s.gaits.size());
    for (const auto& g : s.gaits) {
        f.f32(g.speed);
        f.text(g.name);
        f.f32(g.reference);
    }
    f.f32(s.sight);
    f.f32(s.fov);
    f.f32(s.hearing);
    f.f32(s.alert_distance);
    f.f32(s.step_away_distance);
    f.f32(s.flee_distance);
    f.count(s.behaviours.size());
    for (const auto& b : s.behaviours) {
        f.byte(static_cast<std::uint8_t>(b.behaviour));
        f.f32(b.weight);
        f.f32(b.min_duration_s);
    }
    // The presence byte tells an absent value from a present 0.0: a lone 0 against a 1 followed by
    // four zero bytes.
    f.byte(s.active_below ? 1 : 0);
    if (s.active_below) f.f32(*s.active_below);
    f.byte(s.herding ? 1 : 0);
    if (s.herding) {
        f.byte(s.herding->min_size);
        f.byte(s.herding->max_size);
        f.byte(s.herding->max_calves);
        f.f32(s.herding->spacing);
    }
    f.u16(s.home_radius);
    f.count(s.spawn_rules.size());
    for (const auto& r : s.spawn_rules) {
        f.zero();
        f.f32(r.chance);
        f.count(r.ground_classes.size());
        for (auto c : r.ground_classes) f.byte(c);
        f.byte(r.ground_blocks);
        f.byte(r.max_step);
        f.byte(r.stress_attempts);
    }
    f.zero();
    f.f32(s.hunger_rise);
    f.f32(s.feed_relief);
    f.f32(s.fatigue_rise);
    f.f32(s.rest_relief);
    f.f32(s.fear_calm);
    f.count(s.models.size());
    for (const auto& m : s.models) {
        f.text(m.path);
        f.f32(m.reserved);
        f.f32(m.scale);
    }
    for (const auto& clip : s.clips) f.text(clip);
}

}  // namespace

std::uint64_t species_fingerprint(std::span<const life::Species> table) {
    Feed f;
    for (const auto& s : table) feed_species(f, s);
    return f.value();
}

}  // namespace game
