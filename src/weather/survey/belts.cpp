/*
 * Builds the survey's statistics in three stages. classify_cells fixes which belt each land cell
 * belongs to, accumulate_survey_step folds one simulated step at a time into the per-cell states
 * and belt totals, and belt_results and global_results turn the totals into shares without
 * changing them. Cells, samples and states share one index, tile number times TILE_CELLS plus the
 * place in the tile, so the area's tile order must stay fixed throughout. Divisors come from
 * steps_done, so each step must be accumulated exactly once.
 */
#include "weather/survey/belts.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "weather/statics.hpp"

namespace weather::survey::belts {

namespace {

constexpr double DAY_S = 86400.0;

// A step lasts 30 s, so 2880 steps make one day.
double days_of(std::uint64_t steps) { return 30.0 * static_cast<double>(steps) / DAY_S; }

// No guard for a zero divisor: 0 / 0 gives NaN, which marks a figure that has no data behind it.
double ratio(double a, double b) { return a / b; }

// A NaN bound means nothing has been seen yet, so the first real value sets both. NaN values are
// dropped, since they would otherwise make the range look empty again.
void take_min_max(double& lo, double& hi, double v) {
    if (std::isnan(v)) return;
    lo = std::isnan(lo) ? v : std::min(lo, v);
    hi = std::isnan(hi) ? v : std::max(hi, v);
}

double nan_max(double a, double v) { return std::isnan(a) ? v : std::max(a, v); }

// Length runs from the first to the last wet step, both included, so short dry gaps inside count
// but the dry tail does not: steps 10 to 13 give 4 * 30 / 60 = 2 minutes. The event is a shower if
// at least half its rain fell in steps where storm rain led. Totals grow only here, so an event
// still open is not in them yet.
void end_event(CellState& s, Belt& b) {
    const float minutes = static_cast<float>(s.last_wet - s.event_start + 1) * 30.0f / 60.0f;
    if (s.event_storm_rain >= 0.5f * s.event_rain) {
        ++s.showers;
        b.showers.push_back(minutes);
    } else {
        ++s.fronts;
        b.fronts.push_back(minutes);
    }
    ++b.events;
    b.minutes += minutes;
    s.in_event = false;
}

}  // namespace

void Range::add(double v) { take_min_max(min, max, v); }

// Each level is the number of limits at or below the value, so a value equal to a limit goes up: t
// = 0.3 and m = -0.2 give levels 3 and 1. NaN fails every test and lands in the top level.
BeltKey v5_belt_key(float t, float m) {
    const double T = t, M = m;
    BeltKey k;
    k.t_level = T < -0.6000000536441803 ? 0 : T < -0.15000001341104507 ? 1 : T < 0.19999999552965167 ? 2
              : T < 0.4999999850988388  ? 3
                                        : 4;
    k.m_level = M < -0.4000000208616256 ? 0 : M < -0.0500000026077032 ? 1 : M < 0.29999999701976776 ? 2 : 3;
    return k;
}

SurveyStats classify_cells(const SurveyWorld& world, std::uint64_t planned_steps) {
    SurveyStats st;
    st.planned_steps = planned_steps;
    const std::size_t cells = world.tiles.size() * TILE_CELLS;
    std::vector<std::optional<BeltKey>> keys(cells);
    std::optional<voxel_core::worldgen::v5::ClimateFrame> frame;
    if (world.kind == voxel_core::worldgen::WorldgenKind::TerrainV5)
        frame = voxel_core::worldgen::v5::v5_layout_frame(world.world_seed);
    // Cells that are at least half water get no key, and that empty key keeps them out of every
    // belt figure later.
    for (std::size_t i = 0; i < cells; ++i) {
        const TileStatics& s = *find_tile_statics(world, world.area.tiles[i / TILE_CELLS]);
        if (s.water[i % TILE_CELLS] >= 0.5f) continue;
        if (frame) {
            const auto [x, z] = area_cell_centre(world.area, i);
            const ClimatePair c = v5_climate_at(*frame, base::saturating_cast<std::int32_t>(std::trunc(x)),
                                                base::saturating_cast<std::int32_t>(std::trunc(z)));
            keys[i] = v5_belt_key(c.temperature, c.moisture);
        } else {
            // Without v5 climate bands, all land shares one middle belt, which global_results
            // counts as moist.
            keys[i] = BeltKey{2, 2};
        }
    }
    std::vector<BeltKey> distinct;
    for (const auto& k : keys)
        if (k) distinct.push_back(*k);
    // Sorting serves both unique, which only removes neighbours, and the binary search below. That
    // search always hits, because each key looked up was put in this list.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const BeltKey& k : distinct) st.belts.push_back(Belt{.key = k});
    st.belt_of_cell.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        if (!keys[i]) continue;
        const auto at = static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), *keys[i]) -
                                                   distinct.begin());
        st.belt_of_cell[i] = at;
        ++st.belts[at].cells;
    }
    st.cell_state.resize(cells);
    return st;
}

void accumulate_survey_step(SurveyStats& st, const SurveyWorld& world, const std::vector<SurveySample>& samples) {
    const std::uint32_t m = world.step;
    const std::uint64_t j = st.steps_done;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const SurveySample& w = samples[i];
        // These two checks come before the land test, so they cover water cells as well. The
        // second counts rain that falls under too little cover or too small a tau.
        if (!std::isfinite(w.cover) || !std::isfinite(w.rain) || !std::isfinite(w.tau)) ++st.non_finite;
        if (w.rain > 0.1f && (w.cover < 0.6f || w.tau < 20.0f)) ++st.ungated;
        if (!st.belt_of_cell[i]) continue;
        CellState& s = st.cell_state[i];
        Belt& b = st.belts[*st.belt_of_cell[i]];
        // Stale events and spells are closed before this step's rain is looked at. A cell wet at
        // steps 10 and 14 has one event; wet at 10 and 15, it closes the first and opens a second
        // in the same pass. Spells bridge longer gaps, up to a difference of 20.
        if (s.in_event && m - s.last_wet > 4) end_event(s, b);
        if (s.in_spell && m - s.spell_last > 20) s.in_spell = false;
        if (w.rain >= 0.5f) {
            ++s.wet_steps;
            if (!s.in_event) {
                s.in_event = true;
                s.event_start = m;
                s.event_rain = 0.0f;
                s.event_storm_rain = 0.0f;
            }
            s.last_wet = m;
            s.event_rain += w.rain;
            const WeatherTile& tile = world.tiles[i / TILE_CELLS];
            const std::size_t n = i % TILE_CELLS;
            // The whole sampled rain is credited to storms when the tile's storm rain is at least
            // its own rain; a tie goes to the storm.
            if (tile.storm_rain[n] >= tile.state.rain[n]) s.event_storm_rain += w.rain;
            if (!s.in_spell) {
                s.in_spell = true;
                s.spell_start = m;
            }
            s.spell_last = m;
            // The spell is measured across its dry gaps, not by counting wet steps.
            s.longest_spell = std::max(s.longest_spell, m - s.spell_start + 1);
            ++b.wet;
            // With 5 planned steps the first half is steps 0 and 1, and the odd one goes to the
            // second half. global_results divides by the same split.
            if (j < st.planned_steps / 2) ++st.wet_first_half;
            else ++st.wet_second_half;
        }
    }
    if (world.params.storms) {
        for (const WeatherTile& tile : world.tiles) {
            for (const Storm& birth : tile.spawned) {
                // Floor, not truncation, so that x = -1 falls in cell -1 and not in cell 0.
                const auto cx = base::saturating_cast<std::int32_t>(std::floor(birth.x / 1000.0));
                const auto cz = base::saturating_cast<std::int32_t>(std::floor(birth.z / 1000.0));
                if (const auto at = world.area.index_of(tile_of_cell(cx, cz))) {
                    const std::size_t i = *at * TILE_CELLS + cell_index(cx, cz);
                    if (st.belt_of_cell[i]) ++st.belts[*st.belt_of_cell[i]].storms;
                }
                // Counted wherever the storm was born, while the belt count above needs a land
                // cell inside the area.
                if (birth.thunder) ++st.thunderstorms;
            }
        }
    }
    // Repeats the envelope, top, strike rate and radius formulas of storms.cpp in doubles. A
    // change there has to be made here too, or the survey reports shapes the storms do not have.
    for (const Storm& s : world.storms) {
        const double a = s.age, h = s.hold;
        double g = 0.0;
        if (a < 600.0) g = a / 600.0;
        else if (a < 600.0 + h) g = 1.0;
        else if (a < h + 1200.0) g = 1.0 - (a - 600.0 - h) / 600.0;
        else continue;
        // Whole lifetime in minutes: hold 900 gives 2100 / 60 = 35.
        st.life_max = nan_max(st.life_max, (h + 1200.0) / 60.0);
        const double strength = s.strength;
        const double top_b = s.thunder ? (strength - 0.6) * 2000.0 + 600.0 : 140.0 * strength + 260.0;
        const double top = g * (top_b - 225.0) + 225.0;
        if (!s.thunder) {
            st.shower_top_max = nan_max(st.shower_top_max, top);
        } else if (a >= 600.0 && a < 600.0 + h) {
            st.mature_top.add(top);
            st.cg_per_min.add(1.5 * strength + 0.5);
            // Twice the radius, in kilometres: strength 0.6 gives 2 * 1.6 * 750 / 1000 = 2.4 once
            // mature.
            st.core_km.add(2.0 * (strength + 1.0) * 750.0 * (0.7 * std::min(a / 600.0, 1.0) + 0.3) / 1000.0);
        }
    }
    ++st.steps_done;
}

// Takes its own copy to sort. An even count yields the upper middle value: 1, 2, 3, 4 gives 3.
double median_of(std::vector<float> values) {
    if (values.empty()) return NaN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Adds up everything but the key. The event lengths are joined rather than summarised, because a
// median cannot be worked out from other medians.
void merge_belt_stats(Belt& into, const Belt& from) {
    into.cells += from.cells;
    into.wet += from.wet;
    into.events += from.events;
    into.minutes += from.minutes;
    into.storms += from.storms;
    into.showers.insert(into.showers.end(), from.showers.begin(), from.showers.end());
    into.fronts.insert(into.fronts.end(), from.fronts.begin(), from.fronts.end());
}

namespace {

EventShares shares_of(const Belt& b, std::uint64_t steps) {
    const double cells = static_cast<double>(b.cells);
    const double days = days_of(steps);
    // Rain and events are per cell, but storms per day is for the belt as a whole.
    return {ratio(static_cast<double>(b.wet), cells * static_cast<double>(steps)),
            ratio(static_cast<double>(b.events), cells * days), ratio(b.minutes, static_cast<double>(b.events)),
            median_of(b.showers), median_of(b.fronts), ratio(static_cast<double>(b.storms), days)};
}

}  // namespace

std::vector<BeltRow> belt_results(const SurveyStats& st) {
    std::vector<BeltRow> rows;
    for (const Belt& b : st.belts) {
        // Small belts get no row of their own, yet they still count in the global figures.
        if (b.cells < BELT_CELLS_MIN) continue;
        rows.push_back({b.key.t_level, b.key.m_level, b.cells, shares_of(b, st.steps_done)});
    }
    return rows;
}

GlobalRow global_results(const SurveyStats& st, std::uint64_t evicted) {
    Belt all, moist, arid;
    for (const Belt& b : st.belts) {
        merge_belt_stats(all, b);
        // Level 1 is neither moist nor arid and enters only the overall totals.
        if (b.key.m_level >= 2) merge_belt_stats(moist, b);
        if (b.key.m_level == 0) merge_belt_stats(arid, b);
    }
    const std::uint64_t steps = st.steps_done;
    GlobalRow g;
    g.area_cells = st.belt_of_cell.size();
    g.land_cells = all.cells;
    g.shares = shares_of(all, steps);
    g.showers = all.showers.size();
    g.fronts = all.fronts.size();
    const double land = static_cast<double>(g.land_cells);
    const double half = static_cast<double>(st.planned_steps / 2);
    g.rain_share_halves[0] = ratio(static_cast<double>(st.wet_first_half), land * half);
    g.rain_share_halves[1] = ratio(static_cast<double>(st.wet_second_half), land * (static_cast<double>(steps) - half));
    g.moist_wet_share = ratio(static_cast<double>(moist.wet), static_cast<double>(steps) * static_cast<double>(moist.cells));
    g.arid_share = ratio(static_cast<double>(arid.wet), static_cast<double>(steps) * static_cast<double>(arid.cells));
    std::uint64_t front_cells = 0, shower_cells = 0;
    std::uint32_t longest = 0;
    for (std::size_t i = 0; i < st.belt_of_cell.size(); ++i) {
        // Water cells never gain a spell, so including them cannot raise the maximum.
        longest = std::max(longest, st.cell_state[i].longest_spell);
        if (!st.belt_of_cell[i] || st.belts[*st.belt_of_cell[i]].key.m_level < 2) continue;
        ++g.moist_wet_cells;
        if (st.cell_state[i].fronts >= 1) ++front_cells;
        if (st.cell_state[i].showers >= 1) ++shower_cells;
    }
    // Both shares are over all cells of moist belts, rained on or not.
    g.front_seen = ratio(static_cast<double>(front_cells), static_cast<double>(g.moist_wet_cells));
    g.shower_seen = ratio(static_cast<double>(shower_cells), static_cast<double>(g.moist_wet_cells));
    g.longest_spell_min = static_cast<double>(longest) * 30.0 / 60.0;
    g.ungated = st.ungated;
    g.non_finite = st.non_finite;
    g.evicted = evicted;
    g.thunderstorms = st.thunderstorms;
    g.mature_top_y = st.mature_top;
    g.cg_per_min = st.cg_per_min;
    g.core_km = st.core_km;
    g.shower_top_y = st.shower_top_max;
    g.life_min = st.life_max;
    return g;
}

}  // namespace weather::survey::belts
