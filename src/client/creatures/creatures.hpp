#pragma once
// Creatures drawn as animated models: each replicated creature gets a model
// child of its species' file, is placed 8 ticks behind the server clock and
// lifted onto the ground the server says it stands on, hidden beyond the draw
// distance, casts shadows within the shadow distance, and plays the clip its
// act, speed and distance choose (anim). One model slot and clip graph per
// species variant (assets).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/watch/herdwatch.hpp"
#include "engine/app.hpp"
#include "game/protocol/creature.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/loader/asset_loader.hpp"

namespace client::creatures {

struct CreatureRanges {
    float draw_distance = 96.0f;
    float animate_distance = 48.0f;
    float shadow_distance = 24.0f;
    friend bool operator==(const CreatureRanges&, const CreatureRanges&) = default;
};

struct ModelVariant {
    std::string_view file;
    float scale;
    float size_factor;
};
struct Gait {
    std::string_view clip;
    float reference;  // blocks a second at rate 1; negative, used with its sign
};
struct CreatureSpecies {
    std::string_view name;
    std::vector<ModelVariant> variants;
    std::vector<Gait> gaits;
    float half_width, height, probe_height;
};
const std::array<CreatureSpecies, 2>& species_table();

// ---- model slots and graphs

inline constexpr std::size_t SLOTS = 9;

struct ClipEntry {
    bool present = false;
    renderer::animation::NodeIndex node = 0;
    float duration = 0.0f;
};

struct CreatureModelSlot {
    enum class State : std::uint8_t { Empty, Loading, Ready } state = State::Empty;
    renderer::loader::SceneHandle scene;
    renderer::loader::DocumentHandle gltf;
    std::shared_ptr<const renderer::animation::AnimationGraph> graph;
    std::array<ClipEntry, SLOTS> clips{};
};

struct CreatureAssets {
    std::vector<std::vector<CreatureModelSlot>> species;
    const CreatureModelSlot* slot(std::size_t s, std::size_t v) const {
        return s < species.size() && v < species[s].size() ? &species[s][v] : nullptr;
    }
};

// The scene of a species variant, asked for on first use; none for an unknown one.
std::optional<renderer::loader::SceneHandle> creature_model_handle(CreatureAssets& assets, renderer::loader::AssetLoader& loader,
                                                                   std::size_t species, std::size_t variant);

// The clip name of each slot for a species.
std::array<std::string_view, SLOTS> slot_clip_names(const CreatureSpecies& s);

struct CreatureModel {
    std::size_t species = 0, variant = 0;
};

struct CreatureParts {
    std::vector<engine::Entity> parts;
    std::optional<engine::Entity> player;
};

// ---- clip selection

struct CreatureAnimState {
    float rate = 0.0f, time = 0.0f, blend = 0.0f, still = 0.0f;
    std::uint8_t slot = 0;
    bool playing = false, pounce_done = false, armed = false;
};

struct AnimInputs {
    std::uint8_t act = 0;
    float speed = 0.0f;
    float walk_ref = 0.0f, run_ref = 0.0f;
    float distance = 0.0f;
    float dt = 0.0f;
    float pounce_duration = 0.0f;
    bool shown = false, near = false, became_shown = false;
};

struct AnimCommand {
    enum class Kind : std::uint8_t { None, Start, CrossFade, Stop } kind = Kind::None;
    std::uint8_t slot = 0;
    float fade = 0.0f;
};

// Chooses slot and rate, times the cross-fade window and says what the player must do.
AnimCommand select_clip(CreatureAnimState& state, const AnimInputs& in);

// The start phase (0..1) of a looping clip for a creature entity, so that herds are not in step.
float herd_phase(std::uint64_t entity_bits);

// ---- drawing

struct CreatureDraw {
    std::size_t species = 0, variant = 0;
    std::optional<engine::Entity> model;
    float scale = 1.0f;
    glm::vec3 position{0.0f};
    float yaw = 0.0f;
    float speed = 0.0f;
    float lift = 0.0f;
    CreatureAnimState anim;
    bool shown = false, near = false, shadowed = false, shadow_applied = true;
};

struct CreatureFrameStats {
    std::chrono::nanoseconds draw_time{0};
    std::uint32_t shown = 0, drawn = 0, animated = 0, shadowed = 0, missing_clips = 0;
};

struct PoseSampled {
    glm::vec3 position{0.0f};
    float yaw = 0.0f;
    float gap = 0.0f;
    bool grounded = false;
};
std::optional<PoseSampled> sample_creature_pose(const game::protocol::creature::CreaturePoseHistory& h, double tick);

// The upward correction onto the ground under a grounded creature: the highest solid block top
// among its four corner columns, within three blocks below y + probe height.
float ground_lift(glm::vec3 p, const CreatureSpecies& s, const std::function<bool(int, int, int)>& solid);

// The herd watch's records of the drawn creatures: where each is drawn, its speed, species and
// act, and the snap flag of its pose as drawn.
void fill_herd_records(engine::World& w, std::vector<watch::herdwatch::HerdRecord>& records);

void spawn_creature_models(engine::World& w);
void build_creature_graphs(engine::World& w);
void attach_creature_graphs(engine::World& w);
void draw_creatures(engine::World& w);
void on_creature_model_ready(engine::World& w, engine::Entity model);
// System: CreatureRanges from the graphics record's creature section whenever the record is
// replaced, and when it first appears unless the plugin was given its ranges (`own` false);
// written only when a distance differs.
struct FollowCreatureRanges {
    bool own = true;
    void operator()(engine::World& w) const;
};

inline constexpr engine::SystemSet CREATURES_SYSTEMS{"client::creatures::CreaturesSystems"};

struct CreaturesPlugin {
    std::optional<CreatureRanges> ranges;  // none: the graphics record's
    std::string_view name() const { return "client::creatures::CreaturesPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::creatures
