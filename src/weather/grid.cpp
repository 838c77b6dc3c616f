/*
 * Turns ticks and cell coordinates into step and tile keys, packs weather samples into bytes, and
 * blends them back into smooth values. A blend maps a cell to its tile and index, asks a
 * TileFinder for the tile at steps k and k + 1, unpacks both cells and interpolates in time, then
 * across four cells in space. Coordinates and steps saturate at their limits instead of wrapping.
 * The resident list depends on staying sorted by key between calls, and the hash functions are
 * pure, so equal inputs give equal draws.
 */
#include "weather/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"

namespace weather {

std::uint32_t step_of_tick(std::uint64_t wtick) {
    const std::uint64_t k = wtick / TICKS_PER_STEP;
    // The check comes before the narrowing cast, which would otherwise wrap a huge tick back to an
    // early step.
    return k > NO_STEP ? NO_STEP : static_cast<std::uint32_t>(k);
}

float fraction_of_tick(std::uint64_t wtick) {
    // The remainder is taken in integers first, so a large tick loses no precision; the largest
    // result is 1919 / 1920.
    return static_cast<float>(wtick % TICKS_PER_STEP) / static_cast<float>(TICKS_PER_STEP);
}

// Compares with NO_STEP - n because k + n could wrap before a comparison saw it.
std::uint32_t step_add(std::uint32_t k, std::uint32_t n) { return k > NO_STEP - n ? NO_STEP : k + n; }

std::int16_t saturate_i16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

TileKey tile_of_cell(std::int32_t cx, std::int32_t cz) {
    // Cell -1 belongs to tile -1, not tile 0. A 32-bit cell can lie beyond the 16-bit tile range,
    // so cells above 524287 all report tile 32767.
    return {saturate_i16(base::floor_div<std::int64_t>(cx, 16)), saturate_i16(base::floor_div<std::int64_t>(cz, 16))};
}

std::size_t cell_index(std::int32_t cx, std::int32_t cz) {
    // Row-major index 0 to 255, also for negative cells: cx = -1, cz = 0 gives 15.
    return static_cast<std::size_t>(base::floor_mod<std::int32_t>(cz, 16) * 16 + base::floor_mod<std::int32_t>(cx, 16));
}

namespace {

// Logarithmic scale with 24 entries per doubling of 1 + tau: entry 0 is 0, entry 24 is 1, entry
// 255 about 1578. Entries must rise strictly, since nearest_entry searches by halving.
std::array<float, 256> make_tau_table() {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<float>(std::exp2(static_cast<double>(i) / 24.0) - 1.0);
    return t;
}

std::array<float, 256> make_rain_table() {
    std::array<float, 256> t{};
    // Squares give fine steps for light rain: entry 16 is 1, entry 255 about 254.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(static_cast<double>(i * i) / 256.0);
    return t;
}

// The nearest entry; a tie goes to the lower one.
std::uint8_t nearest_entry(const std::array<float, 256>& table, float v) {
    // Written as a negated test so that NaN lands here along with zero and negative values.
    if (!(v > table[0])) return 0;
    std::size_t lo = 0;
    std::size_t hi = 256;  // c = entries strictly below v
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (table[mid] < v) lo = mid + 1;
        else hi = mid;
    }
    const std::size_t c = lo;
    if (c == 0) return 0;
    if (c == 256) return 255;
    // v now lies between entries c - 1 and c. For rain 1.0, c is 16 and up is 0, so 16 is chosen.
    const float down = v - table[c - 1];
    const float up = table[c] - v;
    return static_cast<std::uint8_t>(up < down ? c : c - 1);
}

// Two's complement in a byte: -12 is stored as 244 and from_signed gives -12 back.
std::uint8_t signed_byte(std::int32_t v) { return static_cast<std::uint8_t>(static_cast<std::int8_t>(v)); }
float from_signed(std::uint8_t b) { return static_cast<float>(static_cast<std::int8_t>(b)); }

}  // namespace

std::int32_t round_clamp(float v, std::int32_t lo, std::int32_t hi) {
    // NaN must leave first, as it fails both comparisons below and would reach the integer cast.
    // Infinities and large values are caught by those comparisons, before the cast.
    if (std::isnan(v)) return 0;
    const float r = std::round(v);
    if (r <= static_cast<float>(lo)) return lo;
    if (r >= static_cast<float>(hi)) return hi;
    return static_cast<std::int32_t>(r);
}

const std::array<float, 256>& tau_table() {
    // Built once on first use; the static local makes that initialisation thread-safe, and the
    // reference stays valid afterwards.
    static const std::array<float, 256> table = make_tau_table();
    return table;
}

const std::array<float, 256>& rain_table() {
    static const std::array<float, 256> table = make_rain_table();
    return table;
}

// Lossy: temperature is kept in half degrees within 63.5 either way, wind in quarters within
// 31.75. A temp of 12.3 becomes 24.6, then 25, and reads back as 12.5. The scales must match those
// in unpack_w.
CellCode pack_w(const W& w) {
    CellCode c{};
    c[0] = static_cast<std::uint8_t>(round_clamp(w.cover * 255.0f, 0, 255));
    c[1] = nearest_entry(tau_table(), w.tau);
    c[2] = nearest_entry(rain_table(), w.rain);
    c[3] = signed_byte(round_clamp(w.temp * 2.0f, -127, 127));
    c[4] = signed_byte(round_clamp(w.wind_u * 4.0f, -127, 127));
    c[5] = signed_byte(round_clamp(w.wind_v * 4.0f, -127, 127));
    c[6] = static_cast<std::uint8_t>(round_clamp(w.wet * 255.0f, 0, 255));
    return c;
}

W unpack_w(std::span<const std::uint8_t, CELL_BYTES> c) {
    W w;
    w.cover = static_cast<float>(c[0]) / 255.0f;
    // A byte index cannot leave a table of 256 entries, so any code unpacks without a range check.
    w.tau = tau_table()[c[1]];
    w.rain = rain_table()[c[2]];
    w.temp = from_signed(c[3]) * 0.5f;
    w.wind_u = from_signed(c[4]) * 0.25f;
    w.wind_v = from_signed(c[5]) * 0.25f;
    w.wet = static_cast<float>(c[6]) / 255.0f;
    return w;
}

W lerp_w(const W& a, const W& b, float t) {
    const auto l = [t](float x, float y) { return x + (y - x) * t; };
    // Positional, so the order must follow the fields of W.
    return {l(a.cover, b.cover), l(a.tau, b.tau),       l(a.rain, b.rain), l(a.temp, b.temp),
            l(a.wind_u, b.wind_u), l(a.wind_v, b.wind_v), l(a.wet, b.wet)};
}

std::array<std::uint8_t, PACKED_TILE_BYTES> encode_packed_tile(const PackedTile& tile) {
    std::array<std::uint8_t, PACKED_TILE_BYTES> out{};
    std::copy(tile.cells.begin(), tile.cells.end(), out.begin());
    base::ByteWriter w;
    w.i16(tile.tx);
    w.i16(tile.tz);
    w.u32(tile.step);
    // The key goes after the cells: two 16-bit coordinates and a 32-bit step fill exactly the last
    // 8 bytes. decode_packed_tile reads them in the same order.
    std::copy(w.data().begin(), w.data().end(), out.begin() + CELLS_BYTES);
    return out;
}

PackedTile decode_packed_tile(std::span<const std::uint8_t, PACKED_TILE_BYTES> bytes) {
    PackedTile t;
    std::copy(bytes.begin(), bytes.begin() + CELLS_BYTES, t.cells.begin());
    base::ByteReader r(bytes.subspan(CELLS_BYTES));
    t.tx = r.i16().value_or(0);
    t.tz = r.i16().value_or(0);
    t.step = r.u32().value_or(0);
    return t;
}

namespace {

// Linear search; if a key and step occur twice, the first entry wins.
const PackedTile* find_tile(std::span<const PackedTile> tiles, TileKey key, std::uint32_t step) {
    for (const PackedTile& t : tiles)
        if (t.tx == key.tx && t.tz == key.tz && t.step == step) return &t;
    return nullptr;
}

// n must be below 256, as the view into the cells is not checked.
W cell_of(const PackedTile& t, std::size_t n) {
    return unpack_w(std::span<const std::uint8_t, CELL_BYTES>(t.cells.data() + n * CELL_BYTES, CELL_BYTES));
}

}  // namespace

namespace {

W finder_cell_blend(const TileFinder& tiles, std::int32_t cx, std::int32_t cz, std::uint32_t k, float f) {
    const TileKey key = tile_of_cell(cx, cz);
    const std::size_t n = cell_index(cx, cz);
    const PackedTile* a = tiles.find(tiles.context, key, k);
    // At NO_STEP the sum k + 1 would wrap to step 0 and blend in an unrelated tile.
    const PackedTile* b = k == NO_STEP ? nullptr : tiles.find(tiles.context, key, k + 1);
    if (a && b) return lerp_w(cell_of(*a, n), cell_of(*b, n), f);
    // With only one of the two steps at hand its value is used unblended; with neither, the
    // default W of 12 degrees without cloud, rain or wind.
    if (a) return cell_of(*a, n);
    if (b) return cell_of(*b, n);
    return W{};
}

// The finder keeps the address of the span object itself, so that object must outlive it. Both
// callers pass their own parameter, which lives until the blend returns.
TileFinder span_finder(const std::span<const PackedTile>& tiles) {
    return {&tiles, [](const void* c, TileKey key, std::uint32_t step) {
                return find_tile(*static_cast<const std::span<const PackedTile>*>(c), key, step);
            }};
}

}  // namespace

W packed_cell_blend(std::span<const PackedTile> tiles, std::int32_t cx, std::int32_t cz, std::uint32_t k, float f) {
    return finder_cell_blend(span_finder(tiles), cx, cz, k, f);
}

W blend_w_cells(const TileFinder& tiles, std::int32_t cx, float fx, std::int32_t cz, float fz, std::uint32_t k,
                float f) {
    // Saturating neighbours: a cell at the i32 edge blends with itself.
    const std::int32_t cx1 = cx == std::numeric_limits<std::int32_t>::max() ? cx : cx + 1;
    const std::int32_t cz1 = cz == std::numeric_limits<std::int32_t>::max() ? cz : cz + 1;
    // Each corner looks up its own tile, so the blend is continuous across tile borders. Rows are
    // blended by fx first, then the two results by fz.
    const W a = lerp_w(finder_cell_blend(tiles, cx, cz, k, f), finder_cell_blend(tiles, cx1, cz, k, f), fx);
    const W c = lerp_w(finder_cell_blend(tiles, cx, cz1, k, f), finder_cell_blend(tiles, cx1, cz1, k, f), fx);
    return lerp_w(a, c, fz);
}

W blend_w_cells(std::span<const PackedTile> tiles, std::int32_t cx, float fx, std::int32_t cz, float fz,
                std::uint32_t k, float f) {
    return blend_w_cells(span_finder(tiles), cx, fx, cz, fz, k, f);
}

// Residents must be sorted on entry for the binary search. New keys are only noted during the loop
// and appended later, which keeps the order intact while searching.
void touch_residents(Residents& residents, std::span<const TileKey> keys, std::uint64_t now_s, ResidentChange& out) {
    out.added.clear();
    out.evicted.clear();
    for (const TileKey& key : keys) {
        auto it = std::lower_bound(residents.begin(), residents.end(), key,
                                   [](const Resident& r, const TileKey& k) { return r.key < k; });
        if (it != residents.end() && it->key == key) it->last_s = now_s;
        else out.added.push_back(key);
    }
    // Runs after the refresh, so a key in use now is not evicted. An age of exactly 600 stays, and
    // a clock that moved backwards counts as age 0 instead of wrapping.
    std::erase_if(residents, [&](const Resident& r) {
        const std::uint64_t age = now_s > r.last_s ? now_s - r.last_s : 0;
        if (age <= RESIDENT_S) return false;
        out.evicted.push_back(r.key);
        return true;
    });
    for (const TileKey& key : out.added) residents.push_back({key, now_s});
    // Restores the order the next call relies on, and puts equal keys side by side for the removal
    // below.
    std::stable_sort(residents.begin(), residents.end(),
                     [](const Resident& a, const Resident& b) { return a.key < b.key; });
    // A key repeated among the new keys is entered once.
    residents.erase(std::unique(residents.begin(), residents.end(),
                                [](const Resident& a, const Resident& b) { return a.key == b.key; }),
                    residents.end());
}

std::vector<TileKey> tiles_around(std::span<const FocusPoint> points) {
    std::vector<TileKey> keys;
    for (const FocusPoint& p : points) {
        // NaN or infinity has no cell, and such a point adds no tiles.
        if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
        const auto cell = [](double v) { return base::saturating_cast<std::int64_t>(std::floor(v / 1000.0)); };
        // A box of candidate tiles, narrowed by distance below. A point at 0 reaches cells -40 to
        // 40 and so tiles -3 to 2 on each axis.
        const std::int64_t tx0 = saturate_i16(base::floor_div<std::int64_t>(cell(p.x - WANTED_RADIUS_M), 16));
        const std::int64_t tx1 = saturate_i16(base::floor_div<std::int64_t>(cell(p.x + WANTED_RADIUS_M), 16));
        const std::int64_t tz0 = saturate_i16(base::floor_div<std::int64_t>(cell(p.z - WANTED_RADIUS_M), 16));
        const std::int64_t tz1 = saturate_i16(base::floor_div<std::int64_t>(cell(p.z + WANTED_RADIUS_M), 16));
        // 64-bit counters let the loop end when the last tile is 32767, where a 16-bit counter
        // could not step past it.
        for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
            for (std::int64_t tz = tz0; tz <= tz1; ++tz) {
                const auto gap = [](double v, double lo) {
                    const double hi = lo + 16000.0;
                    return v < lo ? lo - v : (v > hi ? v - hi : 0.0);
                };
                const double dx = gap(p.x, 16000.0 * static_cast<double>(tx));
                const double dz = gap(p.z, 16000.0 * static_cast<double>(tz));
                // Squared distance to the tile's nearest point against 40000 squared, so it must
                // change with WANTED_RADIUS_M. From the origin, tile (2, 2) is 32 km off on both
                // axes, 2.048e9, and drops out; tile (2, 1) gives 1.28e9 and stays.
                if (dx * dx + dz * dz <= 1.6e9)
                    keys.push_back({static_cast<std::int16_t>(tx), static_cast<std::int16_t>(tz)});
            }
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::uint64_t whash_s(std::uint64_t x) { return base::splitmix64(x); }

std::uint64_t whash_chain(std::uint64_t h, std::uint64_t key) { return whash_s(h ^ key); }

// The lane goes into the upper half, so lanes below 2^32 remain distinct.
std::uint64_t whash_draw(std::uint64_t h, std::uint64_t lane) { return whash_s(h ^ (lane << 32)); }

// The factor is 2^-24. A float holds 24 bits exactly, so the largest result stays below 1 instead
// of rounding up to it.
float unit24(std::uint64_t h) { return static_cast<float>(h >> 40) * 5.9604645e-08f; }

float whash_unit(std::uint64_t h, std::uint64_t lane) { return unit24(whash_draw(h, lane)); }

std::uint64_t whash_halves(std::int64_t hi, std::int64_t lo) {
    // Narrowing to 32 bits first stops a negative lo from filling the upper half with sign bits.
    return (std::uint64_t{static_cast<std::uint32_t>(hi)} << 32) | std::uint64_t{static_cast<std::uint32_t>(lo)};
}

}  // namespace weather
