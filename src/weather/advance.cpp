/*
 * Steps one tile forward to in.next while its eight neighbours stay fixed at the states they had
 * on entry. Each step works out the sun and regime for its own time, gathers the halo and steps
 * the cells; force and probe come after that but before packing, so the keys carry the overridden
 * values. The last packed cells are passed along as the base of the next delta key.
 */
#include "weather/advance.hpp"

#include <chrono>
#include <cmath>

namespace weather {

// The sun peaks at f 0.5 with a sine of about 0.707 and is lowest at f 0 with -0.707; f 0.25 is
// near 0.
float sun_elevation_sine(float f) {
    const float angle = (f - 0.5f) * 6.2831855f;
    return std::sin(std::asin(std::clamp(0.70710677f * std::cos(angle), -1.0f, 1.0f)) * 57.29578f * 0.017453292f);
}

float day_fraction_at(double t, double now_s, double fraction_now, float day_len_s) {
    double f = std::fmod((t - now_s) / static_cast<double>(day_len_s) + fraction_now, 1.0);
    // fmod keeps the sign of its dividend, so times before now_s come out negative: -0.25 becomes
    // 0.75.
    if (f < 0.0) f += 1.0;
    // Adding 1 to a tiny negative value can round to exactly 1, which becomes 0. The negated test
    // also catches NaN.
    if (!(f < 1.0)) f = 0.0;
    return static_cast<float>(f);
}

namespace {

void apply_force(TileState& st, const WeatherForce& force) {
    // Rain and Shower both get full cloud; the rain rate is mm_h for each kind, Clear included.
    const float cloud = force.kind == ForceKind::Overcast ? 0.18f : (force.kind == ForceKind::Clear ? 0.0f : 1.0f);
    st.cloud.fill(cloud);
    st.rain.fill(force.mm_h);
}

}  // namespace

TileResult advance_tile(const TileJobInput& in) {
    const auto started = std::chrono::steady_clock::now();
    const TileStatics& centre = *in.statics[4];
    auto tile = std::make_shared<WeatherTile>();
    std::uint32_t start = 0;
    std::optional<std::pair<std::uint32_t, Cells>> base;
    if (in.own) {
        *tile = *in.own->tile;
        start = in.own->step;
        base.emplace(in.own->step, *in.own->packed);
    } else {
        tile->state = initial_tile_state(centre);
        // The comparison prevents unsigned wrap: next 200 starts at 180, next 5 at 0.
        start = in.next < CATCH_UP_STEPS ? 0 : in.next - CATCH_UP_STEPS;
    }
    std::array<TileState, 9> cold{};
    std::array<const TileState*, 9> states{};
    std::array<const TileStatics*, 9> statics{};
    for (std::size_t i = 0; i < 9; ++i) {
        statics[i] = in.statics[i].get();
        if (i == 4) continue;
        if (in.neighbours[i]) {
            states[i] = &in.neighbours[i]->state;
        } else {
            // The states pointers refer into cold, so the array must outlive the loop.
            cold[i] = initial_tile_state(*in.statics[i]);
            states[i] = &cold[i];
        }
    }
    states[4] = &tile->state;
    const std::vector<Storm> none;
    const float delta = 2592000.0f / in.day_len_s;
    TileResult result;
    Cells packed{};
    for (std::uint32_t J = start; J < in.next; ++J) {
        const double t = STEP_S * static_cast<double>(J);
        const float f = day_fraction_at(t, in.world_s, in.day_fraction, in.day_len_s);
        const float sun = sun_elevation_sine(f);
        const RegimeAt regime = regime_at(in.regime, t);
        const TileHalo halo = gather_halo(states, statics, regime, in.tile);
        // Storms act only on the final step; earlier catch-up steps see none.
        const std::vector<Storm>& storms = (J + 1 == in.next && in.storms) ? *in.storms : none;
        step_tile(*tile, centre, halo, storms, StepContext{t, in.seed, in.tile, sun, delta, J, f});
        if (in.force && J < in.force->until_k) apply_force(tile->state, *in.force);
        if (in.probe == PROBE_DRY) tile->state.rain.fill(0.0f);
        // Four steps are packed but only three keyed, so the first key has a base: for next 200, J
        // 196 only packs and J 197 to 199 make keys 198 to 200. A cold start with next below 4 has
        // no base at first, and that delta stays unset.
        if (J + 4 >= in.next) {
            packed = pack_tile(tile->state, centre);
            if (J + 3 >= in.next) {
                StepKeyPair pair;
                pair.step = J + 1;
                pair.key = std::make_shared<const StepKey>(make_step_key(in.tile.tx, in.tile.tz, J + 1, packed));
                if (base)
                    pair.delta = std::make_shared<const StepKey>(
                        make_step_key(in.tile.tx, in.tile.tz, J + 1, packed, KeyBase{base->first, &base->second}));
                result.pairs.push_back(std::move(pair));
            }
            base.emplace(J + 1, packed);
        }
    }
    result.packed = std::make_shared<const Cells>(packed);
    result.tile = std::move(tile);
    result.steps = in.next - start;
    result.run_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace weather
