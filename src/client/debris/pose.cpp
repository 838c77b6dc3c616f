/*
 * Turns a body's received pose track into the transform it is drawn with. debris_pose fetches the
 * track and the server clock, debris_sample_time turns the clock into a sampling time, and
 * sample_debris_track finds the keys on either side of that time and blends them. Nothing is kept
 * between calls. An infinite time matches no key in the search and so ends at the newest one.
 */
#include "client/debris/pose.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace client::debris {
namespace {

namespace pd = game::protocol::debris;

SampledPose decode(const pd::DebrisPose& p) {
    const game::protocol::Vec3 v = pd::debris_pose_position(p);
    const pd::Quat q = pd::unpack_rotation(p.rot);
    return {glm::vec3(v.x, v.y, v.z), glm::quat(q.w, q.x, q.y, q.z)};
}

}  // namespace

double debris_sample_time(const game::mirror::ServerClock* clock) {
    if (clock == nullptr || !clock->valid) return std::numeric_limits<double>::infinity();
    return clock->now_tick - DEBRIS_DELAY_TICKS;
}

std::optional<SampledPose> sample_debris_track(const DebrisPoseHistory& track, double time) {
    const std::size_t len = track.size();
    if (len == 0) return std::nullopt;
    // Key ticks counted from the newest key in wrapping order, so that keys stamped before the
    // server's counter went round stay before those stamped after it.
    const std::uint32_t newest = track[len - 1].tick;
    // Zero for the newest key, negative for older ones: with the newest at tick 2 and a key at
    // 4294967294, the wrapped difference is 4 and that key counts as -4.
    const auto tick = [&](std::size_t i) { return -static_cast<double>(static_cast<std::int32_t>(newest - track[i].tick)); };
    if (std::isfinite(time)) time = game::mirror::ticks_since(time, newest);
    if (tick(0) >= time) return decode(track[0].pose);
    for (std::size_t i = 1; i < len; ++i) {
        const double tb = tick(i);
        // The key before the first one past the time is at or before it, so tb - ta is above zero.
        if (!(tb > time)) continue;
        const double ta = tick(i - 1);
        const float u = static_cast<float>((time - ta) / (tb - ta));
        const SampledPose a = decode(track[i - 1].pose);
        SampledPose b = decode(track[i].pose);
        // q and -q are the same rotation; without the flip the blend could turn the long way
        // round.
        if (glm::dot(a.rotation, b.rotation) < 0.0f) b.rotation = -b.rotation;
        const glm::quat q = a.rotation * (1.0f - u) + b.rotation * u;
        return SampledPose{a.translation * (1.0f - u) + b.translation * u, glm::normalize(q)};
    }
    return decode(track[len - 1].pose);
}

std::optional<render::Transform> debris_pose(const engine::World& world, engine::Entity body) {
    const DebrisPoseHistory* track = world.get<DebrisPoseHistory>(body);
    if (track == nullptr) return std::nullopt;
    const auto s = sample_debris_track(*track, debris_sample_time(world.get_resource<game::mirror::ServerClock>()));
    if (!s) return std::nullopt;
    return render::Transform{s->translation, s->rotation, glm::vec3(1.0f)};
}

}  // namespace client::debris
