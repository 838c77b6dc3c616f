#include "renderer/animation/player.hpp"

#include <algorithm>
#include <cmath>

#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"

namespace renderer::animation {

NodeIndex AnimationGraph::add_clip(std::shared_ptr<const Clip> clip) {
    ClipTargets t;
    if (clip && !clip->curves.empty()) {
        std::uint32_t top = 0;
        for (const Curve& c : clip->curves) top = std::max(top, c.node);
        t.by_node_.resize(std::size_t(top) + 1);
        for (const Curve& c : clip->curves) ++t.by_node_[c.node].count;
        std::uint32_t at = 0;
        for (ClipTargets::Group& g : t.by_node_) {
            g.first = at;
            at += g.count;
        }
        // Within a node's group the curves keep the clip's order, as the blend sums them.
        t.curves_.resize(clip->curves.size());
        std::vector<std::uint32_t> filled(t.by_node_.size(), 0);
        for (std::uint32_t i = 0; i < clip->curves.size(); ++i) {
            const std::uint32_t n = clip->curves[i].node;
            t.curves_[t.by_node_[n].first + filled[n]++] = i;
        }
        t.arc_ends_.reserve(clip->curves.size() + 1);
        t.arc_ends_.push_back(0);
        for (const Curve& c : clip->curves) {
            const std::vector<Arc> arcs = arcs_of(c);
            t.arcs_.insert(t.arcs_.end(), arcs.begin(), arcs.end());
            t.arc_ends_.push_back(static_cast<std::uint32_t>(t.arcs_.size()));
        }
    }
    clips_.push_back(std::move(clip));
    targets_.push_back(std::move(t));
    return static_cast<NodeIndex>(clips_.size() - 1);
}

void ActiveAnimation::advance(float dt, float duration) {
    if (paused || finished) return;
    seek_time += dt * speed;
    if (duration <= 0.0f) {
        seek_time = 0.0f;
        if (repeat == Repeat::Once) finished = true;
        return;
    }
    if (repeat == Repeat::Forever) {
        if (seek_time >= duration || seek_time < 0.0f) {
            const float laps = std::floor(seek_time / duration);
            seek_time -= laps * duration;
            completions += static_cast<std::uint32_t>(std::abs(laps));
        }
        return;
    }
    if (speed >= 0.0f && seek_time >= duration) {
        seek_time = duration;
        finished = true;
    } else if (speed < 0.0f && seek_time <= 0.0f) {
        seek_time = 0.0f;
        finished = true;
    }
    if (finished) ++completions;
}

ActiveAnimation& AnimationPlayer::play(NodeIndex node) { return active_.try_emplace(node).first->second; }

const ActiveAnimation* AnimationPlayer::animation(NodeIndex node) const {
    const auto it = active_.find(node);
    return it == active_.end() ? nullptr : &it->second;
}

ActiveAnimation* AnimationPlayer::animation_mut(NodeIndex node) {
    const auto it = active_.find(node);
    return it == active_.end() ? nullptr : &it->second;
}

bool AnimationPlayer::all_finished() const {
    return std::all_of(active_.begin(), active_.end(), [](const auto& a) { return a.second.finished; });
}

void AnimationPlayer::advance(const AnimationGraph& graph, float dt) {
    if (paused_) return;
    for (auto& [node, a] : active_) {
        const Clip* clip = graph.clip(node);
        a.advance(dt, clip ? clip->duration : 0.0f);
    }
}

ActiveAnimation& AnimationTransitions::play(AnimationPlayer& player, NodeIndex node, float fade_seconds) {
    const float rate = fade_seconds > 0.0f ? 1.0f / fade_seconds : 0.0f;
    if (main_ && *main_ != node && player.is_playing(*main_)) {
        std::erase_if(falling_, [&](const Fade& f) { return f.node == *main_; });
        if (rate > 0.0f)
            falling_.push_back({*main_, rate});
        else
            player.stop(*main_);
    }
    // A node that was fading out comes back from the weight it had left.
    const bool was_falling = std::erase_if(falling_, [&](const Fade& f) { return f.node == node; }) > 0;
    const bool fresh = !player.is_playing(node);
    ActiveAnimation& a = player.play(node);
    if (fresh) {
        a = ActiveAnimation{};
        a.weight = rate > 0.0f && main_ ? 0.0f : 1.0f;
    } else if (!was_falling && main_ == node) {
        a.weight = 1.0f;
    }
    main_ = node;
    rising_.reset();
    if (a.weight < 1.0f) rising_ = Fade{node, rate > 0.0f ? rate : 1.0e9f};
    return a;
}

void AnimationTransitions::advance(AnimationPlayer& player, float dt) {
    for (Fade& f : falling_) {
        ActiveAnimation* a = player.animation_mut(f.node);
        if (a == nullptr) continue;
        a->weight = std::max(0.0f, a->weight - f.per_second * dt);
        if (a->weight <= 0.0f) player.stop(f.node);
    }
    std::erase_if(falling_, [&](const Fade& f) { return !player.is_playing(f.node); });
    if (rising_) {
        ActiveAnimation* a = player.animation_mut(rising_->node);
        if (a == nullptr) {
            rising_.reset();
        } else {
            a->weight = std::min(1.0f, a->weight + rising_->per_second * dt);
            if (a->weight >= 1.0f) rising_.reset();
        }
    }
}

namespace {

// The weighted sums of one target's pose, in the order the active animations and their curves
// come; blend_pose and the per-frame pass share them so both give the same bits.
struct PoseSums {
    glm::vec3 t{0.0f}, s{0.0f};
    glm::vec4 r{0.0f};
    float wt = 0.0f, wr = 0.0f, ws = 0.0f;
    std::uint32_t rotations = 0;

    void add(const Curve& curve, const glm::vec4& v, float weight) {
        switch (curve.property) {
            case Property::Translation: t += glm::vec3(v) * weight; wt += weight; break;
            case Property::Scale: s += glm::vec3(v) * weight; ws += weight; break;
            case Property::Rotation:
                // Both signs name one rotation: add each on the side of what is summed so far.
                // The first one meets a zero sum, whose dot is never negative.
                r += (rotations > 0 && glm::dot(r, v) < 0.0f ? -v : v) * weight;
                wr += weight;
                ++rotations;
                break;
        }
    }

    hierarchy::Transform pose(const hierarchy::Transform& rest) const {
        hierarchy::Transform out = rest;
        if (wt > 0.0f) out.translation = t / wt;
        if (ws > 0.0f) out.scale = s / ws;
        if (wr > 0.0f) {
            // What glm::normalize does, with its one length: a zero sum keeps the rest rotation.
            const glm::quat q = to_quat(r);
            const float len = glm::length(q);
            if (len > 0.0f) {
                const float inv = 1.0f / len;
                out.rotation = glm::quat(q.w * inv, q.x * inv, q.y * inv, q.z * inv);
            }
        }
        return out;
    }
};

// One active animation of the player whose targets the pass is on, taken once for the run of them.
struct Playing {
    const AnimationGraph::ClipTargets* targets = nullptr;
    const Clip* clip = nullptr;
    float time = 0.0f;
    float weight = 0.0f;
    std::uint32_t* cursors = nullptr;  // one a curve of the clip
};

}  // namespace

hierarchy::Transform blend_pose(const AnimationPlayer& player, const AnimationGraph& graph, std::uint32_t node,
                                const hierarchy::Transform& rest) {
    PoseSums sums;
    for (const auto& [index, a] : player.active()) {
        if (a.weight <= 0.0f) continue;
        const Clip* clip = graph.clip(index);
        for (const std::uint32_t c : graph.curves_of(index, node)) sums.add(clip->curves[c], sample(clip->curves[c], a.seek_time), a.weight);
    }
    return sums.pose(rest);
}

void advance_animations(engine::World& w) {
    const engine::Time* time = w.get_resource<engine::Time>();
    const float dt = time ? time->delta_secs() : 0.0f;
    w.query<AnimationPlayer, const AnimationGraphRef>().each(
        [&](engine::Entity e, AnimationPlayer& player, const AnimationGraphRef& ref) {
            if (!ref.graph) return;
            if (AnimationTransitions* tr = w.get_mut<AnimationTransitions>(e)) tr->advance(player, dt);
            player.advance(*ref.graph, dt);
        });
}

void animate_targets(engine::World& w) {
    // An instance's targets come one after another: its player, graph and the animations that
    // weigh are taken once per run of them. Nothing here adds or removes components, so the
    // pointers and slots hold for the whole pass. A node no weighing clip moves is passed over
    // (its pose would be its own transform). Each animation keeps a key cursor a curve, so
    // sampling goes on from the key it reached last frame; blend_pose searches from scratch and
    // gives the same bits.
    engine::Storage<hierarchy::Transform>* transforms = w.storage<hierarchy::Transform>();
    if (transforms == nullptr) return;
    engine::Entity cached = engine::Entity::none();
    const AnimationGraph* graph = nullptr;
    std::vector<Playing> playing;
    // The sums of every moved node first, then their poses and writes in a loop of their own:
    // there the square roots and divisions of one node overlap the next's.
    struct Moved {
        std::uint32_t at;  // the node's transform slot
        PoseSums sums;
    };
    std::vector<Moved> moved;
    moved.reserve(transforms->size());
    const hierarchy::Transform* const slots = transforms->data();
    w.query<const AnimationTarget, const hierarchy::Transform>().each(
        [&](const AnimationTarget& target, const hierarchy::Transform& now) {
            if (!(target.player == cached)) {
                cached = target.player;
                playing.clear();
                const AnimationGraphRef* ref = w.get<AnimationGraphRef>(target.player);
                graph = ref ? ref->graph.get() : nullptr;
                AnimationPlayer* player = graph ? w.get_mut<AnimationPlayer>(target.player) : nullptr;
                if (player == nullptr) return;
                for (const auto& [index, a] : player->active()) {
                    const Clip* clip = graph->clip(index);
                    const AnimationGraph::ClipTargets* targets = graph->targets(index);
                    if (a.weight <= 0.0f || clip == nullptr || targets == nullptr) continue;
                    ActiveAnimation& mut = *player->animation_mut(index);
                    if (mut.cursors.size() != clip->curves.size()) mut.cursors.assign(clip->curves.size(), 0);
                    playing.push_back({targets, clip, a.seek_time, a.weight, mut.cursors.data()});
                }
            }
            if (playing.empty()) return;
            PoseSums sums;
            bool any = false;
            for (const Playing& p : playing) {
                for (const std::uint32_t c : p.targets->curves_of(target.node)) {
                    const Curve& curve = p.clip->curves[c];
                    sums.add(curve, sample(curve, p.time, p.cursors[c], p.targets->arcs(c)), p.weight);
                    any = true;
                }
            }
            // The query hands out the storage's own slot.
            if (any) moved.push_back({static_cast<std::uint32_t>(&now - slots), sums});
        });
    const engine::Tick tick = w.change_tick();
    hierarchy::Transform* const data = transforms->data();
    for (const Moved& m : moved) {
        const hierarchy::Transform pose = m.sums.pose(data[m.at]);
        if (pose == data[m.at]) continue;
        transforms->mark_changed(m.at, tick);
        data[m.at] = pose;
    }
}

void AnimationPlugin::build(engine::App& app) const {
    app.add_systems(engine::PostUpdate,
                    engine::chain(engine::system("renderer::animation::advance_animations", advance_animations),
                                  engine::system(std::string(ANIMATE_TARGETS), animate_targets))
                        .in_set(ANIMATION)
                        .before(hierarchy::PROPAGATE));
}

}  // namespace renderer::animation
