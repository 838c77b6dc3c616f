#pragma once
// Other players drawn as animated characters: each entity with a RemoteBuffer
// is placed 100 ms behind the frame clock from its snapshots and gets a model
// child instancing scene 0 of the player model; once the scene is in, its
// clothing layers are hidden and its head and animation player are found
// (ready); clips follow the sampled state with cross-fades and the head
// follows the pitch (anim); the model's textures get their mip chains (mips).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/app.hpp"
#include "game/protocol/messages.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/loader/asset_loader.hpp"

namespace client::remote_players {

inline constexpr std::string_view PLAYER_MODEL_FILE = "models/player/player.glb";
inline constexpr std::chrono::milliseconds INTERPOLATION_DELAY{100};
inline constexpr float BODY_OFFSET = 0.9f;
inline constexpr float SEATED_OFFSET = 0.65f;

// Resource: player models a scene waits for, and those inspected so far.
struct PlayerModels {
    std::uint64_t expected = 0;
    std::uint64_t ready = 0;
};

struct PlayerModelAssets {
    renderer::loader::SceneHandle scene;
    renderer::loader::DocumentHandle gltf;
};

// On the player entity: its state interpolated for this frame.
struct Sampled {
    game::protocol::PlayerState state;
};

// Marker of a player's model entity.
struct PlayerModel {};

// On the model entity once its scene is in: the entity with the animation player and "head".
struct ModelParts {
    engine::Entity animation_player;
    engine::Entity head;
};

enum class ClipKind : std::uint8_t { Idle, Walk, Run, Swim, Fall, Land, Sit };
inline constexpr std::array<std::string_view, 7> CLIP_NAMES{"idle", "walk", "run", "swim", "fall", "land", "sit"};

// On the model entity: the clip kind it plays.
struct Motion {
    ClipKind kind = ClipKind::Idle;
};

// Resource: the clip graph of the player model and the node of each kind (missing ones: idle's).
struct PlayerClips {
    std::shared_ptr<const renderer::animation::AnimationGraph> graph;
    std::array<renderer::animation::NodeIndex, 7> nodes{};
    renderer::animation::NodeIndex node(ClipKind k) const { return nodes[static_cast<std::size_t>(k)]; }
};

// Resource: the texture mip step ran: textures with levels now, of those considered.
struct PlayerMipsDone {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};

// State flags of PlayerState used by the clips.
inline constexpr std::uint8_t FLAG_GROUND = 1;
inline constexpr std::uint8_t FLAG_STEADY = 2;
inline constexpr std::uint8_t FLAG_WATER = 4;
inline constexpr std::uint8_t FLAG_SEATED = 8;

// The placement of a player entity for a sample: 0.9 m above it, turned by its yaw.
renderer::hierarchy::Transform player_transform(const game::protocol::PlayerState& s);
// The model's placement below its player entity.
renderer::hierarchy::Transform model_transform();

// What a model plays next, from what it plays now and the sampled state.
struct ClipChoice {
    ClipKind kind = ClipKind::Idle;
    float speed = 1.0f;
    bool once = false;
};
struct ClipInputs {
    ClipKind now = ClipKind::Idle;
    std::uint8_t flags = 0;
    glm::vec3 velocity{0.0f};
    bool land_active = false;    // the player has an active clip on the land node
    bool land_finished = false;  // ... that played once to its end
    bool has_land = true;        // the land node differs from idle's
};
ClipChoice choose_clip(const ClipInputs& in);

// The head's rotation after the animation: turned about x by minus the clamped pitch.
glm::quat pitched_head(glm::quat animated, float pitch);

void load_player_model(engine::World& w);
void build_player_clips(engine::World& w);
void place_remote_players(engine::World& w);
void start_player_animation(engine::World& w);
void animate_remote_players(engine::World& w);
void pitch_player_heads(engine::World& w);
bool player_mips_pending(engine::World& w);
void prepare_player_mips(engine::World& w);
void inspect_player_model(engine::World& w, engine::Entity model);

inline constexpr engine::SystemSet REMOTE_PLAYERS_SYSTEMS{"client::remote_players::RemotePlayersSystems"};

struct RemotePlayersPlugin {
    std::string_view name() const { return "client::remote_players::RemotePlayersPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::remote_players
