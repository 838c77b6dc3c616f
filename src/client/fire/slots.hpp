#pragma once
// The fire's slot model on the processor: a source's brightness over its life, its embers, a
// blast's sparks, smoke and debris, the flicker of a light and the sprite masks, and the pop
// schedule that the fire's pop sounds follow. Every answer is a pure function of the source
// record, a slot or pop number and the fire clock, so asking twice gives the same pops.
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include <glm/glm.hpp>

#include "client/fire/flame_cubes.hpp"

namespace client::fire {

// A value in [0, 1) from a hash input.
float unit_hash(std::uint32_t x);
// A float to u32 that saturates: negative and NaN values give 0, values of 2^32 and above the top.
std::uint32_t saturate_u32(float v);

inline constexpr std::uint32_t SYNC_SEED = 0x53594E43;

// What a caller supplies besides the source.
struct SlotContext {
    glm::vec2 wind{0.0f};
    float scale = 1.0f;          // the quality factor that scales pop counts
    glm::ivec3 origin{0};        // the chunk's block origin
    std::uint8_t mode = 0;       // any mode but 0 turns the pops off
    bool fixed_seed = false;     // every source then uses SYNC_SEED
};

// The answer for one slot at one time: kind 0 a glowing speck, 1 a smoke puff, 2 nothing.
struct SlotSample {
    glm::vec3 position{0.0f};  // chunk-local blocks (a burst's: from its centre)
    float size = 0.0f;         // blocks
    glm::vec3 colour{0.0f};    // linear, above 1 for bright glow
    std::uint8_t kind = 2;
};

struct BlastCounts {
    std::uint32_t sparks = 0, smoke = 0, debris = 0;
    std::uint32_t total() const { return sparks + smoke + debris; }
};
// The slots of a blast of class 1 to 3 (88, 510, 1020); none for another class.
BlastCounts blast_slot_counts(std::uint8_t cls);
// The glow ramp from dark red (0) to white-hot (4), g in [0, 3.999].
glm::vec3 glow(float g);
// Ballistic flight with drag and, with bounce, one hop at 45 % of the impact speed.
glm::vec3 ember_arc(glm::vec3 origin, glm::vec3 velocity, bool bounce, float ground, float age);
// Blast slot j of count: sparks, then smoke, then debris, in the class's proportions.
SlotSample blast_slot_light(const FlameCubeCell& source, std::uint32_t j, std::uint32_t count, float t, glm::vec2 wind);

// The source's brightness factor at clock t: the burning cell's heat, read on the record.
float slot_envelope(const FlameCubeCell& source, float t);

// Flicker in (-1, 1) of a 4 x 4 x 4 block cluster (block position >> 2 per axis) at clock t:
// a slow and a fast noise track, each cluster on its own phase.
float cell_flicker(glm::ivec3 cluster, float t);
// cell_flicker in two steps: the cluster's keys, which hang on the cluster alone, then the
// tracks at t.
struct FlickerKeys {
    std::uint32_t slow = 0, fast = 0;
};
FlickerKeys flicker_keys(glm::ivec3 cluster);
float flicker_at(FlickerKeys keys, float t);

struct FuelFace {
    glm::ivec3 cell{0};      // the cell the ember sits in
    std::uint32_t word = 0;  // that cell's fuel faces, solid faces and open sides
};
// The far cell through a fuel block that an ember key lands in (an enclosed cell's embers show
// on the far side of its fuel), or the cell itself with its own word.
FuelFace pick_fuel_face(glm::ivec3 cell, std::uint64_t around, std::uint32_t key);
// Where an ember sits: a torch's spark flies free; a burning cell's crawls on a fuel face, kept
// off the solid faces beside it.
glm::vec3 ember_face_point(const FlameCubeCell& source, std::uint32_t key, float n, float wobble_x, float wobble_z, float lift,
                           glm::vec3 motion, float size);
// Ember slot j of count: each slot restarts every period from its own phase; on average a
// source starts the same embers a second however many slots it has.
SlotSample ember_slot_light(const FlameCubeCell& source, std::uint32_t j, std::uint32_t count, float t, const SlotContext& context);
// What every ember slot of one source reads of the source and the context alone, taken once
// for all its slots: the same samples as above, without each slot hashing its cluster again.
struct EmberSource {
    FlameCubeCell cell;  // its seed the fixed one in step
    FlickerKeys flicker;
    bool enveloped = false;  // a burning cell's embers follow its heat; a torch's and magma's do not
};
EmberSource ember_source(const FlameCubeCell& source, const SlotContext& context);
SlotSample ember_slot_light(const EmberSource& source, std::uint32_t j, std::uint32_t count, float t, const SlotContext& context);
// The same sample without its colour (left 0): where the slot's ember is and its size.
SlotSample ember_slot_place(const EmberSource& source, std::uint32_t j, std::uint32_t count, float t, const SlotContext& context);
// The places of slots 0 to count - 1 (at most out.size()) whose ember shows with a size above 0,
// in slot order; returns how many it wrote.
std::uint32_t ember_slot_places(const EmberSource& source, std::uint32_t count, float t, const SlotContext& context,
                                std::span<glm::vec3> out);

// A sprite's alpha at (u, v) in [0, 1]: 0 a flame tongue, 1 a soft disc, 2 and above a
// seven-pointed star (the last two grained).
float fire_sprite_mask(std::uint8_t shape, float u, float v);

inline constexpr float POP_PERIOD = 2.5f;
inline constexpr std::size_t MAX_POP_SOURCES = 3;
inline constexpr std::size_t MAX_IGNITION_POPS = 8;

struct PopSchedule {
    FlameCubeCell source;
    float p = 0.0f, t = 0.0f;  // the window (p, t]
    std::uint32_t seed = 0;    // the source's, or the fixed one
    float rate = 0.0f;         // pops a second per source record
    std::uint32_t sources = 0;
    float height = 0.0f;
    std::uint32_t ignition = 0;
    std::array<float, MAX_IGNITION_POPS> delays{};
    // Per pop source: the current cycle number and the clock at which it began.
    std::array<std::uint32_t, MAX_POP_SOURCES> cycle{};
    std::array<float, MAX_POP_SOURCES> began{};
};

PopSchedule pop_schedule(const FlameCubeCell& source, float p, float t, const SlotContext& context);

enum class PopTest : std::uint8_t { Done, Pop, Quiet };
// Candidate i periods back of pop source h: Done once it lies at or before the window's start.
PopTest pop_cycle_test(const PopSchedule& s, std::uint32_t h, std::uint32_t i);

// Where every pop of the schedule sounds, chunk-local: the regular pops source by source, newest
// first within one, then the ignition pops. `pop` returns false to end the walk; so does this.
template <class F>
bool walk_pops(const PopSchedule& s, F&& pop) {
    const glm::vec3 at = s.source.anchor + glm::vec3(0.0f, s.height, 0.0f);
    for (std::uint32_t h = 0; h < s.sources; ++h) {
        for (std::uint64_t i = 0; i <= s.cycle[h]; ++i) {
            const PopTest r = pop_cycle_test(s, h, static_cast<std::uint32_t>(i));
            if (r == PopTest::Done) break;
            if (r == PopTest::Pop && !pop(at)) return false;
        }
    }
    for (std::uint32_t k = 0; k < s.ignition; ++k) {
        const float tau = s.source.start + s.delays[k];
        if (s.p < tau && tau <= s.t && !pop(at)) return false;
    }
    return true;
}

}  // namespace client::fire
