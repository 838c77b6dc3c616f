#include "game/mirror/remote.hpp"

#include <cmath>

namespace game::mirror {

void ServerClock::observe(std::uint32_t tick, double now_s) {
    double u = static_cast<double>(tick) - 32.0 * now_s;
    if (valid) {
        if (std::abs(u - offset) <= 32.0) {
            u = offset + (u - offset) * 0.1;
        } else if (u < offset) {
            now_tick = 32.0 * now_s + u;
        }
    }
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

}  // namespace game::mirror
