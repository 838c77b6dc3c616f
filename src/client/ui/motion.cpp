/*
 * Samples time-based tracks once per pass and writes the results into style components.
 * apply_motion lets tweens write their colours first, then advances the fades, then multiplies
 * each fade's opacity into the alphas of its subtree, and last retires finished fades. FadeBase
 * carries the undimmed alphas from one pass to the next. Components are added and removed through
 * deferred commands, while values are written in place; appear_tween queues a Fade for a later
 * pass to run.
 */
#include "client/ui/motion.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/ui/shell_types.hpp"
#include "engine/commands.hpp"
#include "engine/time.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {

using engine::Entity;
using engine::World;
using ui_toolkit::Color;

// Expects p from 0 to 1, which progress provides, and the curves run from 0 at 0 to 1 at 1.
// QuadInOut joins two halves at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
float ease(Easing e, float p) {
    switch (e) {
        case Easing::Linear: return p;
        case Easing::QuadIn: return p * p;
        case Easing::QuadOut: return 1.0f - (1.0f - p) * (1.0f - p);
        case Easing::QuadInOut: return p < 0.5f ? 2.0f * p * p : 1.0f - std::pow(-2.0f * p + 2.0f, 2.0f) / 2.0f;
        case Easing::CubicIn: return p * p * p;
        case Easing::CubicOut: return 1.0f - std::pow(1.0f - p, 3.0f);
        case Easing::CubicInOut: return p < 0.5f ? 4.0f * p * p * p : 1.0f - std::pow(-2.0f * p + 2.0f, 3.0f) / 2.0f;
        case Easing::SineInOut: return -(std::cos(3.14159265f * p) - 1.0f) / 2.0f;
    }
    return p;
}

namespace {

// Progress h and whether the track has finished.
std::pair<float, bool> progress(const TrackTiming& t, engine::Instant now) {
    // A start that lies ahead of now counts as zero elapsed time. With delay 0.1 and duration 0.2,
    // an elapsed 0.2 leaves x = 0.1 and p = 0.5.
    const float elapsed = now < t.start ? 0.0f : std::chrono::duration<float>(now - t.start).count();
    const float x = elapsed - t.delay;
    if (x < 0.0f) return {ease(t.easing, 0.0f), false};
    // A zero duration finishes here as soon as the delay is over, so the division below does not
    // see it.
    if (x >= t.duration) return {1.0f, true};
    const float p = x / t.duration;
    if (p >= 1.0f) return {1.0f, true};
    return {ease(t.easing, std::max(p, 0.0f)), false};
}

}  // namespace

// Leaves the track in place when done, so further samples keep returning the end value; clearing
// it is up to the caller.
std::pair<float, bool> sample_scalar_track(const ScalarTrack& track, engine::Instant now) {
    const auto [h, done] = progress(track.timing, now);
    if (done) return {track.to, true};
    return {track.from * (1.0f - h) + track.to * h, false};
}

std::pair<glm::vec2, bool> sample_vec2_track(const Vec2Track& track, engine::Instant now) {
    const auto [h, done] = progress(track.timing, now);
    if (done) return {track.to, true};
    return {track.from * (1.0f - h) + track.to * h, false};
}

std::optional<Color> sample_color_track(std::optional<ColorTrack>& track, engine::Instant now) {
    if (!track) return std::nullopt;
    const auto [h, done] = progress(track->timing, now);
    if (done) {
        const Color to = track->to;
        // The end colour is copied out before the reset destroys the track. It is returned this
        // one time, and later calls give nullopt.
        track.reset();
        return to;
    }
    const Color f = track->from.to_srgb(), t = track->to.to_srgb();
    const float a = f.a * (1.0f - h) + t.a * h;
    if (a <= 0.0f) return t;
    // Channels are weighted by their alpha and divided by the blended alpha, so a transparent end
    // adds no tint. Halfway from transparent black to opaque white, a is 0.5 and red is 0.5 / 0.5
    // = 1: half-opaque white, not grey.
    auto mix = [&](float fc, float tc) { return (fc * f.a * (1.0f - h) + tc * t.a * h) / a; };
    return Color::srgba(mix(f.r, t.r), mix(f.g, t.g), mix(f.b, t.b), a);
}

namespace {

// The colours a fade manages, read or written in FadeBase order.
struct Managed {
    World& w;
    Entity e;
    template <typename F>
    void each(F&& fn) {
        if (w.has<ui_toolkit::BackgroundColor>(e)) visit<ui_toolkit::BackgroundColor>(fn, 0, [](auto& c) -> auto& { return c.color; });
        if (w.has<ui_toolkit::BorderColor>(e)) {
            visit<ui_toolkit::BorderColor>(fn, 1, [](auto& c) -> auto& { return c.left; });
            visit<ui_toolkit::BorderColor>(fn, 2, [](auto& c) -> auto& { return c.right; });
            visit<ui_toolkit::BorderColor>(fn, 3, [](auto& c) -> auto& { return c.top; });
            visit<ui_toolkit::BorderColor>(fn, 4, [](auto& c) -> auto& { return c.bottom; });
        }
        if (w.has<ui_toolkit::TextColor>(e)) visit<ui_toolkit::TextColor>(fn, 5, [](auto& c) -> auto& { return c.color; });
        if (w.has<ui_toolkit::ImageNode>(e)) visit<ui_toolkit::ImageNode>(fn, 6, [](auto& c) -> auto& { return c.color; });
        if (w.has<ui_toolkit::Outline>(e)) visit<ui_toolkit::Outline>(fn, 7, [](auto& c) -> auto& { return c.color; });
        if (const auto* g = w.get<ui_toolkit::BackgroundGradient>(e)) {
            std::size_t slot = 8;
            for (std::size_t gi = 0; gi < g->gradients.size() && slot < FADE_COLORS; ++gi)
                for (std::size_t si = 0; si < g->gradients[gi].stops.size() && slot < FADE_COLORS; ++si, ++slot)
                    visit<ui_toolkit::BackgroundGradient>(fn, slot, [gi, si](auto& c) -> auto& {
                        return c.gradients[gi].stops[si].color;
                    });
        }
    }
    // fn(slot, current alpha, write) where write changes the alpha and marks the component changed.
    template <typename T, typename F, typename Get>
    void visit(F& fn, std::size_t slot, Get get) {
        // Reads through get, not get_mut, so that merely looking at a colour does not mark its
        // component changed.
        const float current = get(*w.get<T>(e)).a;
        fn(slot, current, [this, get](float v) { get(*w.get_mut<T>(e)).a = v; });
    }
};

}  // namespace

void apply_motion(World& w) {
    // Track starts must come from this same clock; appear_tween computes its start the same way.
    const engine::Instant now = w.has_resource<engine::RealTime>()
                                    ? w.resource<engine::RealTime>().startup() + w.resource<engine::RealTime>().elapsed
                                    : std::chrono::steady_clock::now();
    engine::Commands cmd = w.commands();

    // 1. Tweens.
    std::vector<Entity> tweens;
    if (const auto* s = w.storage<Tween>()) tweens.assign(s->entities().begin(), s->entities().end());
    for (Entity e : tweens) {
        Tween& t = *w.get_mut<Tween>(e);
        // The const read comes first so that an equal colour causes no change mark. On a node
        // without the component the sample is dropped, yet the track still runs out.
        if (auto c = sample_color_track(t.colors[0], now))
            if (const auto* bg = w.get<ui_toolkit::BackgroundColor>(e); bg && !(bg->color == *c))
                w.get_mut<ui_toolkit::BackgroundColor>(e)->color = *c;
        if (auto c = sample_color_track(t.colors[1], now))
            if (const auto* b = w.get<ui_toolkit::BorderColor>(e);
                b && !(b->left == *c && b->right == *c && b->top == *c && b->bottom == *c))
                *w.get_mut<ui_toolkit::BorderColor>(e) = ui_toolkit::BorderColor::all(*c);
        if (auto c = sample_color_track(t.colors[2], now))
            if (const auto* tc = w.get<ui_toolkit::TextColor>(e); tc && !(tc->color == *c))
                w.get_mut<ui_toolkit::TextColor>(e)->color = *c;
        if (auto c = sample_color_track(t.colors[3], now))
            if (const auto* o = w.get<ui_toolkit::Outline>(e); o && !(o->color == *c))
                w.get_mut<ui_toolkit::Outline>(e)->color = *c;
        if (t.scale) {
            const auto [s, done] = sample_scalar_track(*t.scale, now);
            if (const auto* tr = w.get<ui_toolkit::UiTransform>(e); tr && tr->scale != glm::vec2(s))
                w.get_mut<ui_toolkit::UiTransform>(e)->scale = glm::vec2(s);
            if (done) t.scale.reset();
        }
        // The Tween goes once its last track has been cleared.
        if (!t.scale && !t.colors[0] && !t.colors[1] && !t.colors[2] && !t.colors[3]) cmd.entity(e).remove<Tween>();
    }

    // 2. Fades advance.
    std::vector<Entity> fades;
    // The list is copied because the two later steps walk the same entities again.
    if (const auto* s = w.storage<Fade>()) fades.assign(s->entities().begin(), s->entities().end());
    for (Entity e : fades) {
        Fade& f = *w.get_mut<Fade>(e);
        const auto [o, done] = sample_scalar_track(f.opacity, now);
        f.current = o;
        // The opacity track alone decides this. An offset that runs longer stops where it is when
        // the Fade is removed.
        f.finished = done ? 1 : 0;
        if (f.offset) {
            const glm::vec2 off = sample_vec2_track(*f.offset, now).first;
            if (const auto* tr = w.get<ui_toolkit::UiTransform>(e); tr && tr->translation != off)
                w.get_mut<ui_toolkit::UiTransform>(e)->translation = off;
        }
    }

    // 3. Opacity down each faded subtree.
    std::vector<std::pair<Entity, float>> stack;
    for (Entity root : fades) {
        bool nested = false;
        // A fade below another fade is reached from the outer one's walk. Starting from it as well
        // would dim its subtree a second time, without the outer opacity.
        for (Entity a = w.parent(root); !a.is_none() && !nested; a = w.parent(a)) nested = w.has<Fade>(a);
        if (nested) continue;
        stack.push_back({root, 1.0f});
        while (!stack.empty()) {
            const auto [e, inherited] = stack.back();
            stack.pop_back();
            const float own = w.has<Fade>(e) ? w.get<Fade>(e)->current : 1.0f;
            const float weight = inherited * own;
            // Opacities multiply down the tree: 0.5 over 0.4 gives 0.2. The factor is kept between
            // 0.0001 and 1, while children inherit the unclamped weight.
            const float factor = weight >= 1.0f ? 1.0f : std::max(weight, 0.0001f);
            // Children are queued before the skip below, since a node that needs no change may
            // still have a fading descendant.
            for (Entity c : w.children(e)) stack.push_back({c, weight});
            const FadeBase* old = w.get<FadeBase>(e);
            if (!old && factor >= 1.0f) continue;
            FadeBase next = old ? *old : FadeBase{};
            Managed{w, e}.each([&](std::size_t slot, float current, auto write) {
                float base = current;
                // If the alpha is exactly what the last pass wrote, the recorded base still holds;
                // otherwise other code has set a new colour and its alpha becomes the base. With
                // base 0.8 and factor 0.5 the last pass wrote 0.4, so a factor of 0.75 now gives
                // 0.6; had 0.2 been set in between, the result would be 0.15. The exact comparison
                // works because both passes compute base times factor alike.
                if (old && current == old->alpha[slot] * old->factor) base = old->alpha[slot];
                next.alpha[slot] = base;
                const float target = base * factor;
                if (target != current) write(target);
            });
            next.factor = factor;
            // At full opacity the writes above have already restored the base alphas, so the
            // record can go.
            if (old && factor >= 1.0f) cmd.entity(e).remove<FadeBase>();
            else if (old) *w.get_mut<FadeBase>(e) = next;
            else cmd.entity(e).insert(next);
        }
    }

    // 4. Finished fades retire.
    for (Entity e : fades) {
        // Runs after the subtree walk so that the final opacity is applied first. A fade that ends
        // below 1 without despawning leaves its nodes dimmed and their FadeBase in place, from
        // which a later fade recovers the original alphas.
        const Fade& f = *w.get<Fade>(e);
        if (!f.finished) continue;
        if (f.despawn_when_done) cmd.entity(e).despawn();
        else cmd.entity(e).remove<Fade>();
    }
}

void appear_tween(engine::World& w, engine::Entity node) {
    // Without a Motion resource the node gets no fade and simply shows as it is.
    const Motion m = w.has_resource<Motion>() ? w.resource<Motion>() : Motion::Off;
    if (m == Motion::Off) return;
    const auto* clock = w.get_resource<engine::RealTime>();
    const engine::Instant now = clock ? clock->startup() + clock->elapsed : std::chrono::steady_clock::now();
    const float duration = m == Motion::Reduced ? 0.15f : 0.18f;
    // Opacity goes from 0 to 1 with no offset, and the node stays when done. CubicOut does most of
    // the rise early: 0.875 at half the duration.
    w.commands().entity(node).insert(Fade{{{now, 0.0f, duration, Easing::CubicOut}, 0.0f, 1.0f}, std::nullopt, 0.0f, 0, 0});
}

}  // namespace client::ui
