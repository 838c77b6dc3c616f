/*
 * Steps a 16 x 16 block of weather cells in place and turns the result into packed cell codes.
 * gather_halo copies the tile and a one-cell rim of its neighbours into 18 x 18 arrays; step_tile
 * then rasters the storms, runs the physics against that copy and tests each cell for a new storm.
 * The halo must be gathered from the very state about to be stepped, and the halos of neighbouring
 * tiles before this tile changes, or the two sides of a border see different values. The physics,
 * the spawn inputs and the packed sample share the same temperature, saturation and cover
 * formulas.
 */
#include "weather/cell_model.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"

namespace weather {

namespace {

// Step length over cell width, 30 s / 1000 m, so a wind in m/s times this is the share of a cell
// crossed in one step.
constexpr float DT_DX = 0.03f;
constexpr float RELAX = 0.0055401325f;     // 1 - exp(-30 / 5400)
constexpr float EVAPORATE = 0.024690092f;  // 1 - exp(-30 / 1200)

// The rim shifts everything by one: cell (lz, lx) of the tile sits at (lz + 1, lx + 1) in the
// halo.
std::size_t halo_at(std::size_t r, std::size_t c) { return r * HALO_SIDE + c; }

// The larger of a cloud share and a humidity share. The humidity share runs from 0.22 at a
// relative humidity of 0.3 or less to 0.58 at 0.8 or more, so cover stays at 0.22 or above even
// without cloud. q_sat must not be zero.
float cover_of(float cloud, float vapour, float q_sat) {
    const float c_cloud = 1.0f - std::exp(-cloud / 0.12f);
    const float c_hum = 0.22f + 0.36f * std::clamp(2.0f * (vapour / q_sat - 0.3f), 0.0f, 1.0f);
    return std::max(c_cloud, c_hum);
}

// One random value in [0, 1) per seed, time bucket and lattice corner. It depends on nothing else,
// so cells and tiles that share a corner agree on its value.
float lattice_unit(std::uint32_t seed, std::int64_t bucket, std::int64_t lx, std::int64_t lz) {
    const std::uint64_t corner = whash_halves(lz, lx);
    const std::uint64_t h = whash_s(whash_s(std::uint64_t{seed} ^ static_cast<std::uint64_t>(bucket)) ^ corner);
    return whash_unit(h, 12);
}

// Value noise over the cell grid, lattice 8 cells, blended over 3 h buckets.
float gust_noise(std::uint32_t seed, std::int32_t cx, std::int32_t cz, double t) {
    // Floor, not truncation, keeps the lattice even across zero: cx = -1 gives X = -0.125, corner
    // -1 and a fraction of 0.875.
    const float X = static_cast<float>(cx) / 8.0f;
    const float Z = static_cast<float>(cz) / 8.0f;
    const float x0 = std::floor(X);
    const float z0 = std::floor(Z);
    const float fx = fade_f(X - x0);
    const float fz = fade_f(Z - z0);
    const auto lx = static_cast<std::int64_t>(x0);
    const auto lz = static_cast<std::int64_t>(z0);
    const double buckets = t / 10800.0;
    const double b0 = std::floor(buckets);
    const std::int64_t bucket = base::saturating_cast<std::int64_t>(b0);
    const auto value = [&](std::int64_t b) {
        const float a = lattice_unit(seed, b, lx, lz);
        const float c = lattice_unit(seed, b, lx + 1, lz);
        const float d = lattice_unit(seed, b, lx, lz + 1);
        const float e = lattice_unit(seed, b, lx + 1, lz + 1);
        const float top = a + (c - a) * fx;
        const float bottom = d + (e - d) * fx;
        return top + (bottom - top) * fz;
    };
    // The end of one bucket and the start of the next use the same lattice values, so the noise
    // has no jump every 3 h.
    const float n0 = value(bucket);
    const float n1 = value(bucket + 1);
    return n0 + (n1 - n0) * static_cast<float>(fade(buckets - b0));
}

}  // namespace

float base_temperature(float temp_code) { return 25.0f * temp_code + 12.0f; }
// Height counts only above 62: at height 102 the result is 6.5 degrees below temp, while at 62 or
// lower it equals temp.
float lifted_temperature(float temp, float height) { return temp - 0.1625f * std::max(height - 62.0f, 0.0f); }
float saturation_vapour(float lifted) { return 10.0f * std::exp(0.064f * lifted); }

float climate_humidity(const TileStatics& s, std::size_t n) {
    const float m = s.moisture[n];
    const float base = m < -0.4f ? 0.3f : (m < -0.05f ? 0.45f : (m < 0.3f ? 0.65f : 0.8f));
    // The 0.84 cap stays just under the 0.85 at which condensation starts without lift, so
    // relaxing toward this humidity does not by itself make cloud.
    return std::min(base + 0.15f * s.water[n] + 0.05f * s.cover_class[n], 0.84f);
}

// Gives every cell the same temperature, the tile's mean, by storing the difference from its own
// base as the anomaly. With bases of 10 and 14 around a mean of 12 the anomalies are 2 and -2.
// Vapour starts at the climate humidity for that temperature; the other planes stay zero.
TileState initial_tile_state(const TileStatics& statics) {
    TileState st;
    float sum = 0.0f;
    for (std::size_t n = 0; n < TILE_CELLS; ++n) sum += base_temperature(statics.temp_code[n]);
    const float mean = sum / 256.0f;
    for (std::size_t n = 0; n < TILE_CELLS; ++n) {
        st.temp_anomaly[n] = mean - base_temperature(statics.temp_code[n]);
        const float q_sat = saturation_vapour(lifted_temperature(mean, statics.surface[n]));
        st.vapour[n] = climate_humidity(statics, n) * q_sat;
    }
    return st;
}

// All nine pointers of both arrays are dereferenced, so each must be valid, corners included.
TileHalo gather_halo(const std::array<const TileState*, 9>& states, const std::array<const TileStatics*, 9>& statics,
                     const RegimeAt& regime, TileKey tile) {
    TileHalo h;
    for (std::size_t r = 0; r < HALO_SIDE; ++r) {
        for (std::size_t c = 0; c < HALO_SIDE; ++c) {
            const std::int32_t rr = static_cast<std::int32_t>(r) - 1;
            const std::int32_t cc = static_cast<std::int32_t>(c) - 1;
            // Halo row 0 is tile row -1, which floor_div sends to the northern tile and floor_mod
            // to its row 15. The corner r = 0, c = 0 thus reads source 0, cell 255, and r = c = 1
            // reads source 4, cell 0.
            const std::size_t source = static_cast<std::size_t>(3 * (base::floor_div<std::int32_t>(rr, 16) + 1) +
                                                                (base::floor_div<std::int32_t>(cc, 16) + 1));
            const std::size_t n = static_cast<std::size_t>(base::floor_mod<std::int32_t>(rr, 16) * 16 +
                                                           base::floor_mod<std::int32_t>(cc, 16));
            const std::size_t at = halo_at(r, c);
            // Centre of the cell in metres: c = 1 is the tile's first column, at 16 * tx + 0.5 km.
            const double x = (16.0 * tile.tx - 1.0 + static_cast<double>(c) + 0.5) * 1000.0;
            const double z = (16.0 * tile.tz - 1.0 + static_cast<double>(r) + 0.5) * 1000.0;
            h.forcing[at] = front_at(regime, x, z);
            const TileState& st = *states[source];
            const TileStatics& sx = *statics[source];
            h.vapour[at] = st.vapour[n];
            h.cloud[at] = st.cloud[n];
            // Full temperature, not the anomaly, because neighbouring cells can have different
            // bases and only the sum can be compared across a face.
            h.temp[at] = base_temperature(sx.temp_code[n]) + st.temp_anomaly[n];
            h.cool[at] = st.cool[n];
            h.height[at] = sx.surface[n];
            h.altitude[at] = sx.altitude[n];
        }
    }
    return h;
}

// Updates st in two passes and returns what entered or left the water total. Summed over the tile,
// vapour plus cloud changes by edges + altitude_residual + relaxed - rained, up to rounding. Any
// new source or sink of water needs its own term there. Storm rain is not part of this balance,
// since it is not taken from the cloud.
Budget step_tile_physics(TileState& st, const TileStatics& sx, const TileHalo& h, const Plane& storm_rain,
                         const StepContext& ctx) {
    Budget budget;
    const TileState start = st;
    // Pass 1: upwind advection from the values at the start of the step.
    for (std::size_t lz = 0; lz < 16; ++lz) {
        for (std::size_t lx = 0; lx < 16; ++lx) {
            const std::size_t n = lz * 16 + lx;
            const std::size_t r = lz + 1, c = lx + 1;
            const std::size_t self = halo_at(r, c);
            const std::size_t west = halo_at(r, c - 1), east = halo_at(r, c + 1);
            const std::size_t north = halo_at(r - 1, c), south = halo_at(r + 1, c);
            const float u_w = (h.forcing[west].wind_u + h.forcing[self].wind_u) / 2.0f;
            const float u_e = (h.forcing[self].wind_u + h.forcing[east].wind_u) / 2.0f;
            const float v_n = (h.forcing[north].wind_v + h.forcing[self].wind_v) / 2.0f;
            const float v_s = (h.forcing[self].wind_v + h.forcing[south].wind_v) / 2.0f;
            // Each face takes its value from the side the wind comes from. Both cells at a face
            // compute the same wind and pick the same source, so what one loses the other gains.
            const std::size_t up_w = u_w > 0.0f ? west : self;
            const std::size_t up_e = u_e > 0.0f ? self : east;
            const std::size_t up_n = v_n > 0.0f ? north : self;
            const std::size_t up_s = v_s > 0.0f ? self : south;
            // Vapour is moved as vapour per altitude and multiplied by the receiving cell's
            // altitude afterwards, so altitude must not be zero. Where two cells differ in
            // altitude the amounts lost and gained differ too, and altitude_residual records that
            // difference.
            const auto vf = [&](std::size_t up, float wind) { return h.vapour[up] / h.altitude[up] * wind; };
            const auto cf = [&](std::size_t up, float wind) { return h.cloud[up] * wind; };
            const float F_w = vf(up_w, u_w), F_e = vf(up_e, u_e), F_n = vf(up_n, v_n), F_s = vf(up_s, v_s);
            const float G_w = cf(up_w, u_w), G_e = cf(up_e, u_e), G_n = cf(up_n, v_n), G_s = cf(up_s, v_s);
            const float a = h.altitude[self];
            st.vapour[n] = start.vapour[n] + DT_DX * a * (F_w - F_e + F_n - F_s);
            st.cloud[n] = start.cloud[n] + DT_DX * (G_w - G_e + G_n - G_s);
            // Moves differences rather than amounts, so a uniform field stays unchanged even where
            // winds converge. With u = 5 from the west on both faces, the cell takes 0.03 * 5 =
            // 0.15 of its difference from the western cell.
            const auto carried = [&](const std::array<float, HALO_CELLS>& field) {
                const float v = field[self];
                return DT_DX * ((field[up_w] - v) * u_w - (field[up_e] - v) * u_e + (field[up_n] - v) * v_n -
                                (field[up_s] - v) * v_s);
            };
            st.temp_anomaly[n] = start.temp_anomaly[n] + carried(h.temp);
            st.cool[n] = start.cool[n] + carried(h.cool);
            const auto edge = [&](float G, float F) { return static_cast<double>(DT_DX * (G + a * F)); };
            // Only the tile's outer faces count as edges, inflow positive. Inner faces are visited
            // through their western or northern cell alone, so none is counted twice.
            if (lx == 0) budget.edges += edge(G_w, F_w);
            if (lz == 0) budget.edges += edge(G_n, F_n);
            if (lx == 15) budget.edges -= edge(G_e, F_e);
            else budget.altitude_residual += static_cast<double>(DT_DX * (h.altitude[east] - a) * F_e);
            if (lz == 15) budget.edges -= edge(G_s, F_s);
            else budget.altitude_residual += static_cast<double>(DT_DX * (h.altitude[south] - a) * F_s);
        }
    }
    // Pass 2: per cell.
    const float night = std::clamp(-ctx.sun / 0.1f, 0.0f, 1.0f);
    // This pass needs the first one complete, and works on the advected planes. Neighbours are
    // read only for height, which does not change during the step.
    for (std::size_t lz = 0; lz < 16; ++lz) {
        for (std::size_t lx = 0; lx < 16; ++lx) {
            const std::size_t n = lz * 16 + lx;
            const std::size_t self = halo_at(lz + 1, lx + 1);
            const Forcing& f = h.forcing[self];
            const float height = sx.surface[n];
            const float q_sat =
                saturation_vapour(lifted_temperature(base_temperature(sx.temp_code[n]) + st.temp_anomaly[n], height));
            const float cover = cover_of(st.cloud[n], st.vapour[n], q_sat);
            // 1 at a cover of 0.3 or less, 0 at 0.6 or more.
            const float clear = std::clamp((0.6f - cover) / 0.3f, 0.0f, 1.0f);
            // Grid-wide cell coordinates, so the gust pattern runs on across tile borders.
            const std::int32_t gcx = 16 * std::int32_t{ctx.tile.tx} + static_cast<std::int32_t>(lx);
            const std::int32_t gcz = 16 * std::int32_t{ctx.tile.tz} + static_cast<std::int32_t>(lz);
            const float gust = gust_noise(ctx.seed, gcx, gcz, ctx.t);
            // Surface wind factor: gust gives 0.5 to 1.2, height above surface_min cuts it by up
            // to half, and a clear night cuts it by up to 70 %. A gust of 0.5 at 50 above the
            // minimum by day gives 0.85 * 0.75 = 0.6375. The result is output only; advection uses
            // the unscaled forcing wind.
            const float J = (0.5f + 0.7f * gust) * std::clamp(1.0f - (height - sx.surface_min[n]) / 200.0f, 0.5f, 1.0f) *
                            (1.0f - 0.7f * clear * night);
            st.wind_u[n] = J * f.wind_u;
            st.wind_v[n] = J * f.wind_v;

            const float dq = (climate_humidity(sx, n) * q_sat - st.vapour[n]) * RELAX;
            st.vapour[n] += dq;
            budget.relaxed += static_cast<double>(dq);

            // Rate at which the wind climbs the terrain, from the height difference across two
            // cells, 2000 m. A wind_u of 10 over a rise of 100 gives 0.5, which alone brings lift
            // to 1.
            const float upslope = f.wind_u * (h.height[halo_at(lz + 1, lx + 2)] - h.height[halo_at(lz + 1, lx)]) / 2000.0f +
                                  f.wind_v * (h.height[halo_at(lz + 2, lx + 1)] - h.height[halo_at(lz, lx + 1)]) / 2000.0f;
            const float lift = std::min(f.front + std::clamp(2.0f * upslope, 0.0f, 1.0f), 1.0f);
            // Lift lowers the humidity needed for cloud from 0.85 to 0.5.
            const float threshold = 0.85f - 0.35f * lift;
            const float rh = st.vapour[n] / q_sat;
            float delta = 0.0f;
            if (rh > threshold) {
                // Positive delta turns vapour into cloud, negative delta the reverse. At rh 0.9,
                // threshold 0.85 and q_sat 20, 0.05 condenses. Both branches are capped by what is
                // there, so neither plane goes below zero through the exchange.
                delta = std::min((rh - threshold) * q_sat * 0.05f, st.vapour[n]);
            } else if (rh < threshold) {
                delta = -std::min(st.cloud[n] * EVAPORATE * (1.0f + 2.0f * std::max(-upslope, 0.0f)), st.cloud[n]);
            }
            // U is an hourly rate from cloud above 0.3, V the amount falling in 30 s. Cloud of
            // 1.05 gives U = 1 and V = 0.0083. V is 1/90 of the excess, so rain cannot pull cloud
            // under 0.3.
            const float U = std::max(st.cloud[n] + delta - 0.3f, 0.0f) / 0.75f;
            const float V = U * 30.0f / 3600.0f;
            st.cloud[n] = st.cloud[n] + delta - V;
            st.vapour[n] = st.vapour[n] - delta;
            budget.rained += static_cast<double>(V);

            // Storm rain wets and cools the ground here, but st.rain below keeps U alone.
            const float R = std::max(U, storm_rain[n]);
            float wet = st.wet[n];
            if (R >= 0.1f) {
                // Closes part of the gap to 1, faster with more rain up to a rate of 1: R = 0.5
                // and delta = 30 take dry ground to about 0.025.
                wet = 1.0f - std::exp(-std::min(R, 1.0f) * ctx.delta / 600.0f) * (1.0f - wet);
            } else {
                const float rh2 = st.vapour[n] / q_sat;
                const float c2 = cover_of(st.cloud[n], st.vapour[n], q_sat);
                // Drying time, longer in humid air and shorter under sun. At rh2 0.5 it is 7200 at
                // night, and 3600 with sun 1 and cover 0.5. The added 0.5 keeps the divisor above
                // zero.
                const float tau = (rh2 + 0.5f) * 3600.0f / ((1.0f - c2) * std::max(ctx.sun, 0.0f) + 0.5f);
                wet *= std::exp(-ctx.delta / tau);
            }
            // Exponential drying would not reach zero, so small remainders are cut to exactly 0.
            st.wet[n] = wet < 0.02f ? 0.0f : wet;

            const float psi = -2.0f * std::min(R / 2.0f, 1.0f);
            // Both planes follow the rain cooling psi, 0 down to -2, but only the anomaly also
            // follows the front's cold. The gap between them is therefore the cooling not owed to
            // rain, which step_tile passes on as cool_excess.
            st.temp_anomaly[n] += (psi - 2.0f * f.cold - st.temp_anomaly[n]) * RELAX;
            st.cool[n] += (psi - st.cool[n]) * RELAX;
            st.rain[n] = U;
        }
    }
    return budget;
}

// The order matters: the physics reads the storm_rain just rastered, and the spawn inputs read the
// state after the physics. Spawns of the previous step are dropped.
void step_tile(WeatherTile& tile, const TileStatics& statics, const TileHalo& halo, std::span<const Storm> storms,
               const StepContext& ctx) {
    tile.storm_rain = storm_rain_raster(storms, ctx.tile);
    tile.budget = step_tile_physics(tile.state, statics, halo, tile.storm_rain, ctx);
    tile.spawned.clear();
    const TileState& st = tile.state;
    for (std::size_t n = 0; n < TILE_CELLS; ++n) {
        const std::size_t lx = n % 16, lz = n / 16;
        const float height = statics.surface[n];
        const float base = base_temperature(statics.temp_code[n]);
        const float q_sat = saturation_vapour(lifted_temperature(base + st.temp_anomaly[n], height));
        SpawnInputs in;
        // Uses the base without the anomaly, whereas q_sat above includes it.
        in.surface_temp = lifted_temperature(base, height);
        in.humidity = st.vapour[n] / q_sat;
        in.cover = cover_of(st.cloud[n], st.vapour[n], q_sat);
        in.cool_excess = std::max(st.cool[n] - st.temp_anomaly[n], 0.0f);
        float du = 0.0f, dv = 0.0f;
        // Mean forcing wind of the 3 x 3 cells centred on this one; the rim supplies the missing
        // neighbours at tile borders.
        for (std::size_t r = lz; r < lz + 3; ++r) {
            for (std::size_t c = lx; c < lx + 3; ++c) {
                du += halo.forcing[halo_at(r, c)].wind_u;
                dv += halo.forcing[halo_at(r, c)].wind_v;
            }
        }
        const std::int32_t cx = 16 * std::int32_t{ctx.tile.tx} + static_cast<std::int32_t>(lx);
        const std::int32_t cz = 16 * std::int32_t{ctx.tile.tz} + static_cast<std::int32_t>(lz);
        if (auto storm = try_spawn_storm(ctx.seed, cx, cz, ctx.k, in, Sun{ctx.sun, ctx.day_fraction}, du / 9.0f,
                                         dv / 9.0f))
            tile.spawned.push_back(*storm);
    }
}

// Cover is not stored, so it is worked out again from the planes. temp is the value before the
// height correction, while saturation uses the corrected one.
W cell_w(const TileState& st, const TileStatics& sx, std::size_t n) {
    const float temp = base_temperature(sx.temp_code[n]) + st.temp_anomaly[n];
    const float q_sat = saturation_vapour(lifted_temperature(temp, sx.surface[n]));
    W w;
    w.cover = cover_of(st.cloud[n], st.vapour[n], q_sat);
    w.tau = 150.0f * st.cloud[n];
    w.rain = st.rain[n];
    w.temp = temp;
    w.wind_u = st.wind_u[n];
    w.wind_v = st.wind_v[n];
    w.wet = st.wet[n];
    return w;
}

Cells pack_tile(const TileState& st, const TileStatics& sx) {
    Cells cells{};
    for (std::size_t n = 0; n < TILE_CELLS; ++n) {
        const CellCode code = pack_w(cell_w(st, sx, n));
        // Cell n takes the 7 bytes from n * 7, the layout cell_of in grid.cpp reads back.
        std::copy(code.begin(), code.end(), cells.begin() + static_cast<std::ptrdiff_t>(n * CELL_BYTES));
    }
    return cells;
}

}  // namespace weather
