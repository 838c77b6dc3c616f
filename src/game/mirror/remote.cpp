/*
 * Estimates the server's tick from the ticks of received updates, and blends buffered snapshots of
 * a remote player into a state for a given time. The clock keeps an offset between server ticks,
 * at 32 a second, and local time; observe corrects it and advance moves now_tick forward with it.
 */
#include "game/mirror/remote.hpp"

#include <cmath>
#include <optional>

namespace game::mirror {

void ServerClock::observe(std::uint32_t tick, double now_s) {
    double u = static_cast<double>(tick) - 32.0 * now_s;
    const bool late = newest && !tick_later(tick, *newest);
    if (valid) {
        if (std::abs(u - offset) <= 32.0) {
            // Within one second of ticks, a tenth of the error is taken, which evens out jitter:
            // offset 100 and a sample of 110 give 101.
            u = offset + (u - offset) * 0.1;
        } else if (u < offset) {
            // A reliable update resent or queued behind a joining client's chunks arrives seconds
            // after the poses sent since: the estimate stays where they put it.
            if (late) return advance(now_s);
            // advance only ever raises now_tick, so a real jump back has to be written here.
            now_tick = 32.0 * now_s + u;
        }
    }
    if (!late) newest = tick;
    valid = true;
    offset = u;
    advance(now_s);
}

void ServerClock::advance(double now_s) {
    if (!valid) return;
    const double candidate = 32.0 * now_s + offset;
    if (std::isnan(candidate)) return;
    if (candidate > now_tick) now_tick = candidate;
}

namespace {

constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;

float shortest_arc(float older, float newer, float f) {
    // The difference is wrapped to half a turn either way: from 3.0 to -3.0 it is about +0.28, not
    // -6. fmod keeps the sign of its first argument, hence the correction that follows.
    float d = std::fmod(newer - older + PI, TWO_PI);
    if (d < 0.0f) d += TWO_PI;
    float v = older + (d - PI) * f;
    if (v >= PI) v -= TWO_PI;
    if (v < -PI) v += TWO_PI;
    return v;
}

float lerp(float a, float b, float f) { return a * (1.0f - f) + b * f; }

}  // namespace

std::optional<protocol::PlayerState> sample_remote_buffer(const RemoteBuffer& buffer, std::chrono::nanoseconds at) {
    const auto& s = buffer.snapshots;
    if (s.empty()) return std::nullopt;
    if (at <= s.front().received) return s.front().state;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const RemoteSnapshot& older = s[i];
        const RemoteSnapshot& newer = s[i + 1];
        // The first snapshot later than the asked time ends the pair, and the one before it is not
        // later. The span is therefore above zero even when two snapshots arrived at the same
        // moment.
        if (!(newer.received > at)) continue;
        const double span = std::chrono::duration<double>(newer.received - older.received).count();
        const float f = static_cast<float>(std::chrono::duration<double>(at - older.received).count() / span);
        // What is not blended below, such as the flags, comes from the older snapshot.
        protocol::PlayerState out = older.state;
        out.pos = {lerp(older.state.pos.x, newer.state.pos.x, f), lerp(older.state.pos.y, newer.state.pos.y, f),
                   lerp(older.state.pos.z, newer.state.pos.z, f)};
        out.yaw = shortest_arc(older.state.yaw, newer.state.yaw, f);
        out.pitch = older.state.pitch + (newer.state.pitch - older.state.pitch) * f;
        constexpr std::uint8_t GLIDING = 0x20;
        // The heading is blended only when both ends glide with no teleport between them;
        // otherwise the older one stands.
        if ((older.state.flags & GLIDING) != 0 && (newer.state.flags & GLIDING) != 0 &&
            older.state.teleports == newer.state.teleports) {
            out.glider_heading = shortest_arc(older.state.glider_heading, newer.state.glider_heading, f);
        }
        return out;
    }
    // Past the newest snapshot the last state is held, not extrapolated.
    return s.back().state;
}

}  // namespace game::mirror
