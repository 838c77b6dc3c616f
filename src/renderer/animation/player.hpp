#pragma once
// Graphs of clips, the player that runs some of them at once with their own
// time, speed and repeat, cross-fades between them, and the evaluation that
// writes the blended pose into the targeted nodes' transforms.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "renderer/animation/clip.hpp"
#include "renderer/hierarchy/hierarchy.hpp"

namespace renderer::animation {

using NodeIndex = std::uint32_t;

// Clip nodes; a node's index is its place in the list.
class AnimationGraph {
public:
    // A clip's curve indices grouped by target node, and for each node (indexed directly: the
    // loader keeps node indices within the document) where its group starts and how long it is;
    // and each curve's arcs. Evaluation asks once per node and clip every frame, so this is a
    // plain index, no hashing.
    class ClipTargets {
    public:
        // The curves that move the document's node `target` (empty when none).
        std::span<const std::uint32_t> curves_of(std::uint32_t target) const {
            if (target >= by_node_.size()) return {};
            const Group g = by_node_[target];
            return {curves_.data() + g.first, g.count};
        }
        // The arcs (arcs_of) of a curve, worked out when the clip was added.
        std::span<const Arc> arcs(std::uint32_t curve) const {
            if (std::size_t(curve) + 1 >= arc_ends_.size()) return {};
            return {arcs_.data() + arc_ends_[curve], arc_ends_[curve + 1] - arc_ends_[curve]};
        }

    private:
        friend class AnimationGraph;
        struct Group {
            std::uint32_t first = 0;
            std::uint32_t count = 0;
        };
        std::vector<std::uint32_t> curves_;
        std::vector<Group> by_node_;
        std::vector<Arc> arcs_;               // all curves', one after another
        std::vector<std::uint32_t> arc_ends_;  // where each curve's start, and one past the last
    };

    NodeIndex add_clip(std::shared_ptr<const Clip> clip);
    const Clip* clip(NodeIndex node) const { return node < clips_.size() ? clips_[node].get() : nullptr; }
    const ClipTargets* targets(NodeIndex node) const { return node < targets_.size() ? &targets_[node] : nullptr; }
    std::size_t size() const { return clips_.size(); }
    // The curves of a node's clip that move the document's node `target` (empty when none).
    std::span<const std::uint32_t> curves_of(NodeIndex node, std::uint32_t target) const {
        return node < targets_.size() ? targets_[node].curves_of(target) : std::span<const std::uint32_t>{};
    }

private:
    std::vector<std::shared_ptr<const Clip>> clips_;
    std::vector<ClipTargets> targets_;
};

// On the entity with the AnimationPlayer: the graph it plays.
struct AnimationGraphRef {
    std::shared_ptr<const AnimationGraph> graph;
};

enum class Repeat : std::uint8_t { Once, Forever };

struct ActiveAnimation {
    float seek_time = 0.0f;
    float speed = 1.0f;  // negative plays backwards
    float weight = 1.0f;
    Repeat repeat = Repeat::Once;
    bool paused = false;
    bool finished = false;  // a Once clip that reached its end (its start when backwards)
    std::uint32_t completions = 0;
    // By curve of the clip, the key at or before the time the evaluation last sampled it: a clip
    // plays on from where it was, so the next search starts there. Only a cache, kept by the
    // evaluation; empty until it first runs.
    std::vector<std::uint32_t> cursors;

    ActiveAnimation& set_speed(float s) { speed = s; return *this; }
    ActiveAnimation& set_repeat(Repeat r) { repeat = r; return *this; }
    ActiveAnimation& seek_to(float t) { seek_time = t; finished = false; return *this; }
    ActiveAnimation& pause() { paused = true; return *this; }
    ActiveAnimation& resume() { paused = false; return *this; }
    // Moves by dt seconds of its speed within a clip of `duration`.
    void advance(float dt, float duration);
};

class AnimationPlayer {
public:
    // The node's animation, started at its beginning when it was not active.
    ActiveAnimation& play(NodeIndex node);
    const ActiveAnimation* animation(NodeIndex node) const;
    ActiveAnimation* animation_mut(NodeIndex node);
    bool is_playing(NodeIndex node) const { return active_.contains(node); }
    void stop(NodeIndex node) { active_.erase(node); }
    void stop_all() { active_.clear(); }
    bool all_finished() const;
    bool empty() const { return active_.empty(); }
    void pause_all() { paused_ = true; }
    void resume_all() { paused_ = false; }
    bool all_paused() const { return paused_; }
    const std::map<NodeIndex, ActiveAnimation>& active() const { return active_; }
    // Advances every unpaused animation by dt within the graph's clips.
    void advance(const AnimationGraph& graph, float dt);

private:
    std::map<NodeIndex, ActiveAnimation> active_;
    bool paused_ = false;
};

// Cross-fades on a player: the new main animation rises to full weight while the ones before it
// fall to nothing and stop, each over the fade given when it was replaced.
class AnimationTransitions {
public:
    ActiveAnimation& play(AnimationPlayer& player, NodeIndex node, float fade_seconds);
    std::optional<NodeIndex> main() const { return main_; }
    // Moves the weights on by dt and stops the animations that faded out.
    void advance(AnimationPlayer& player, float dt);

private:
    struct Fade {
        NodeIndex node;
        float per_second;  // weight lost (or, for the main one, gained) a second
    };
    std::optional<NodeIndex> main_;
    std::optional<Fade> rising_;
    std::vector<Fade> falling_;
};

// On every node entity a clip may move: the entity that plays it and the node's index in its document.
struct AnimationTarget {
    engine::Entity player;
    std::uint32_t node = 0;
};

// The pose of one target from its player's active animations, blended by weight; unmoved parts
// keep `rest`.
hierarchy::Transform blend_pose(const AnimationPlayer& player, const AnimationGraph& graph, std::uint32_t node,
                                const hierarchy::Transform& rest);

// Advances the players by the frame's time, then writes each target's pose where it changed.
void advance_animations(engine::World& w);
void animate_targets(engine::World& w);

// In PostUpdate, before the transform propagation.
inline constexpr engine::SystemSet ANIMATION{"renderer::animation::evaluate"};
inline constexpr std::string_view ANIMATE_TARGETS = "renderer::animation::animate_targets";

struct AnimationPlugin {
    std::string_view name() const { return "renderer::animation::AnimationPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace renderer::animation
