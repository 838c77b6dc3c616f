/*
 * Holds the mirrored weather around the player and answers questions about it. Tile steps come in
 * as coded blobs or ready records, pass the same placement test against the origin's window and
 * the tile's newest step, and go into a bounded store per tile; storm lists are kept separately,
 * one per step. An origin must be set before a tile step can be accepted. Queries change nothing:
 * cell_at decodes and mixes cells itself, while the wind and weather queries lend the held tiles
 * and lists to the weather library.
 */
#include "game/mirror/weather_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <limits>

#include "base/numeric.hpp"
#include "engine/log.hpp"
#include "weather/sample.hpp"
#include "weather/step_key.hpp"

namespace game::mirror {
namespace {

// The window is a square and its edge belongs to it: a tile exactly WEATHER_WINDOW away on either
// axis is still inside.
bool in_window(const WeatherView::Origin& o, std::int32_t tx, std::int32_t tz) {
    return std::abs(tx - o.ox) <= WEATHER_WINDOW && std::abs(tz - o.oz) <= WEATHER_WINDOW;
}

std::int16_t saturate16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

// The index must be below 256, for a tile of 16 by 16 cells. The result is filled by position, so
// the order here must follow WeatherCell's fields.
WeatherCell decode_cell(const PackedCells& cells, std::size_t index) {
    const weather::W w = weather::unpack_w(std::span<const std::uint8_t, weather::CELL_BYTES>(
        cells.data() + index * WEATHER_CELL_BYTES, weather::CELL_BYTES));
    return WeatherCell{w.cover, w.tau, w.rain, w.temp, w.wind_u, w.wind_v, w.wet};
}

// The pointer goes into the vector, so inserting or erasing a tile can leave it dangling; null
// means the tile is not held.
const WeatherTile* find_tile(const std::vector<WeatherTile>& tiles, std::int16_t tx, std::int16_t tz) {
    const auto it = std::find_if(tiles.begin(), tiles.end(), [&](const WeatherTile& t) { return t.tx == tx && t.tz == tz; });
    return it == tiles.end() ? nullptr : &*it;
}

// The match is on the step number, not on position. The record's contents change when its slot is
// reused by push_slot.
const WeatherStep* find_step(const WeatherTile& tile, std::uint32_t step) {
    const auto it = std::find_if(tile.steps.begin(), tile.steps.end(), [&](const WeatherStep& r) { return r.step == step; });
    return it == tile.steps.end() ? nullptr : &*it;
}

float mix(float a, float b, float f) { return a + (b - a) * f; }

// New asks for a slot; Held means the step is there already, which callers treat as success
// without writing.
enum class Placement : std::uint8_t { New, Held };

// Where a step of a tile would go: refused outside the window, more than two steps ahead of
// the message or older than the tile's newest; a step the tile holds is there already.
std::expected<Placement, BlobRefusal> placement(const WeatherView& view, std::int16_t tx, std::int16_t tz,
                                                std::uint32_t step, std::uint32_t message_step) {
    // Until an origin is set, each tile is refused as outside the window.
    if (!view.origin || !in_window(*view.origin, tx, tz)) return std::unexpected(BlobRefusal::Window);
    // The sum is made in 64 bits so that it does not wrap near 2^32. For message step 10, step 12
    // passes and 13 is refused.
    if (static_cast<std::uint64_t>(step) > static_cast<std::uint64_t>(message_step) + 2)
        return std::unexpected(BlobRefusal::Ahead);
    const WeatherTile* tile = find_tile(view.tiles, tx, tz);
    if (tile == nullptr || tile->steps.empty()) return Placement::New;
    if (find_step(*tile, step) != nullptr) return Placement::Held;
    const std::uint32_t newest =
        std::max_element(tile->steps.begin(), tile->steps.end(), [](const auto& a, const auto& b) {
            return a.step < b.step;
        })->step;
    // An equal step was caught as Held above. A gap is not filled later: with steps 5 and 7 held,
    // 6 is refused, which keeps a tile's steps in ascending order.
    if (step < newest) return std::unexpected(BlobRefusal::Order);
    return Placement::New;
}

const char* refusal_text(BlobRefusal r) {
    switch (r) {
        case BlobRefusal::Check: return "checksum mismatch";
        case BlobRefusal::Codec: return "codec";
        case BlobRefusal::Format: return "a kind C key";
        case BlobRefusal::Window: return "outside the window";
        case BlobRefusal::Ahead: return "too far ahead";
        case BlobRefusal::Order: return "older than the tile's newest";
    }
    // Reached for a value outside the enumerators; the function must still return a text.
    return "codec";
}

}  // namespace

std::int16_t weather_tile_of(float metres) {
    // Flooring, here and in the division, keeps negative positions in the right tile: -1 m is cell
    // -1 and tile -1, not 0, while 17500 m is cell 17 and tile 1.
    const std::int32_t cell = base::saturating_cast<std::int32_t>(std::floor(metres / 1000.0f));
    return saturate16(base::floor_div(cell, 16));
}

// Looks at counts and sizes alone, before any blob is parsed; one blob of a wrong size refuses the
// whole message, and an empty message passes.
bool weather_tiles_acceptable(const protocol::weather::ByteLists& m) {
    if (m.lists.size() > WEATHER_BLOBS_MAX) return false;
    return std::all_of(m.lists.begin(), m.lists.end(), [](const protocol::Bytes& b) {
        return b.size() >= WEATHER_BLOB_MIN && b.size() <= WEATHER_BLOB_MAX;
    });
}

bool WeatherView::set_origin(std::int16_t tx, std::int16_t tz) {
    const Origin next{tx, tz};
    // An empty origin equals no tile, so the first call always counts as a change.
    if (origin == next) return false;
    origin = next;
    // Tiles that lie in both the old and the new window keep their steps, so a short move does not
    // lose them.
    std::erase_if(tiles, [&](const WeatherTile& t) { return !in_window(next, t.tx, t.tz); });
    return true;
}

// Makes no checks of its own: accept_step runs the placement test first. A missing tile is created
// on its first step.
void WeatherView::push_tile_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record) {
    auto it = std::find_if(tiles.begin(), tiles.end(), [&](const WeatherTile& t) { return t.tx == tx && t.tz == tz; });
    if (it == tiles.end()) it = tiles.insert(tiles.end(), WeatherTile{tx, tz, {}});
    WeatherStep& slot = it->steps.push_slot();
    slot = record;
    // The coordinates come from the arguments, not from the record, so a stored step always agrees
    // with the tile that holds it.
    slot.tx = tx;
    slot.tz = tz;
}

// An empty result means the step is in the view, newly stored or held before; a repeat does not
// overwrite the held record.
std::optional<BlobRefusal> WeatherView::accept_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record,
                                                    std::uint32_t message_step) {
    const auto placed = placement(*this, tx, tz, record.step, message_step);
    if (!placed) return placed.error();
    if (*placed == Placement::New) push_tile_step(tx, tz, record);
    return std::nullopt;
}

// Mixes the cell's values at this step and the following one by phase, 0 being this step. Without
// the tile or this step the result is a default cell; without the following step the values stay
// as they are for the whole step.
WeatherCell WeatherView::cell_at(std::int32_t cx, std::int32_t cz, std::uint32_t step, float phase) const {
    const std::int16_t tx = saturate16(base::floor_div(cx, 16));
    const std::int16_t tz = saturate16(base::floor_div(cz, 16));
    const WeatherTile* tile = find_tile(tiles, tx, tz);
    if (tile == nullptr) return WeatherCell{};
    const WeatherStep* now = find_step(*tile, step);
    if (now == nullptr) return WeatherCell{};
    // Rows run along z, and floor_mod keeps the parts in 0..15 for negative cells: cx = -1, cz = 2
    // is column 15 of tile -1, index 2 * 16 + 15 = 47.
    const std::size_t index = static_cast<std::size_t>(base::floor_mod(cz, 16) * 16 + base::floor_mod(cx, 16));
    const WeatherCell a = decode_cell(now->cells, index);
    // UINT32_MAX + 1 would wrap to 0 and mix in an unrelated step.
    const WeatherStep* next = step == UINT32_MAX ? nullptr : find_step(*tile, step + 1);
    if (next == nullptr) return a;
    const WeatherCell b = decode_cell(next->cells, index);
    return WeatherCell{mix(a.cover, b.cover, phase), mix(a.tau, b.tau, phase),       mix(a.rain, b.rain, phase),
                       mix(a.temp, b.temp, phase),   mix(a.wind_x, b.wind_x, phase), mix(a.wind_z, b.wind_z, phase),
                       mix(a.wet, b.wet, phase)};
}

// Runs its refusals from the cheapest to the dearest: key, kind, placement, base step, then the
// unpacking. The view is first changed after all of them have passed. An empty result means
// success.
std::optional<std::pair<BlobRefusal, std::string>> WeatherView::apply_blob(std::span<const std::uint8_t> blob,
                                                                            std::uint32_t message_step) {
    const auto key = weather::read_step_key(blob);
    if (!key) return std::pair{BlobRefusal::Codec, key.error()};
    if (key->kind == weather::KEY_KIND_C) return std::pair{BlobRefusal::Format, std::string(refusal_text(BlobRefusal::Format))};
    const auto placed = placement(*this, key->tx, key->tz, key->step, message_step);
    if (!placed) return std::pair{placed.error(), std::string(refusal_text(placed.error()))};
    // A repeated step returns before its block is unpacked, so resending costs little and cannot
    // alter the held cells.
    if (*placed == Placement::Held) return std::nullopt;
    auto tile = std::find_if(tiles.begin(), tiles.end(), [&](const WeatherTile& t) { return t.tx == key->tx && t.tz == key->tz; });
    // A delta can be undone only against the step it was made from, so that step must still be in
    // the same tile.
    if (!key->full() && (tile == tiles.end() || find_step(*tile, key->base_step) == nullptr))
        return std::pair{BlobRefusal::Codec, std::string("the delta's base step is not held")};
    // The block is checked in scratch first so that a refused key leaves the view as it was.
    PackedCells planar;
    if (const auto unpacked = weather::unpack_step_key(*key, planar); !unpacked) {
        const BlobRefusal why = unpacked.error() == weather::KEY_CHECKSUM_MISMATCH ? BlobRefusal::Check : BlobRefusal::Codec;
        return std::pair{why, unpacked.error()};
    }
    // Delayed until the block has unpacked, so a refused key leaves no empty tile behind; insert
    // can move the vector, so the iterator is taken anew.
    if (tile == tiles.end()) tile = tiles.insert(tiles.end(), WeatherTile{key->tx, key->tz, {}});
    TileSteps& steps = tile->steps;
    const bool full = steps.size() >= WEATHER_TILE_STEPS;
    // If a full tile starts with step 5 and a delta on 5 arrives, taking a slot reuses the very
    // record that holds the base.
    if (full && !key->full() && steps.front().step == key->base_step) {
        // The delta's base is the record the new step drops: the xor is undone in place, in the
        // slot the new step takes.
        WeatherStep& slot = steps.push_slot();
        // Base and output are the same cells here, so cells_from_planar has to read each base
        // value before it overwrites it.
        weather::cells_from_planar(planar, &slot.cells, slot.cells);
    } else {
        // Found before the new slot is taken: that one is the dropped record, never the base,
        // and the held records do not move.
        const WeatherStep* base = key->full() ? nullptr : find_step(*tile, key->base_step);
        WeatherStep& slot = steps.push_slot();
        weather::cells_from_planar(planar, base == nullptr ? nullptr : &base->cells, slot.cells);
    }
    // Both branches have just pushed a slot, so back() is the new record. It can still carry the
    // dropped step's key, so all three key fields are written.
    WeatherStep& record = steps.back();
    record.tx = key->tx;
    record.tz = key->tz;
    record.step = key->step;
    return std::nullopt;
}

// Returns how many blobs were dropped; a message refused as a whole counts as 1, whatever its
// length.
std::uint32_t WeatherView::apply_tiles(const protocol::weather::ByteLists& message) {
    if (!weather_tiles_acceptable(message)) return 1;
    std::uint32_t dropped = 0;
    // Blobs are applied in message order, so a delta can build on a step that an earlier blob of
    // the same message brought. One refusal does not stop the rest.
    for (const protocol::Bytes& blob : message.lists) {
        if (const auto refused = apply_blob(blob, message.i)) {
            engine::log::debug("game::mirror::weather", "weather blob dropped: {}", refused->second);
            ++dropped;
        }
    }
    return dropped;
}

// False means the message was refused and nothing changed. True also covers a list that was valid
// but too old to keep.
bool WeatherView::apply_storms(const protocol::weather::Arrays& message) {
    if (message.arrays.size() > WEATHER_LIST_STORMS_MAX) return false;
    ReceivedStorms list{message.j, {}, message.k, message.m};
    list.storms.reserve(message.arrays.size());
    for (const auto& bytes : message.arrays) {
        const weather::PackedStorm storm = weather::decode_packed_storm(bytes);
        // A phase no living storm has (the thunder bit aside): its readers would disagree on it,
        // the wind blowing from what the sampling and the towers leave out.
        if ((storm.phase & ~4u) > 2) return false;
        list.storms.push_back(storm);
    }
    // Set once the storms have all passed, and before the age test below, so even a list that is
    // then left out updates it.
    anywhere = message.n;
    const auto held = std::find_if(storms.begin(), storms.end(), [&](const ReceivedStorms& r) { return r.step == list.step; });
    // A second list for a held step replaces the first in place, which leaves the order of the
    // lists as it was.
    if (held != storms.end()) {
        *held = std::move(list);
        return true;
    }
    // Together with the append below, this keeps the lists in ascending step order, so the front
    // is the oldest and the one to drop when the store is full.
    if (!storms.empty() && list.step < storms.back().step) return true;
    if (storms.size() >= WEATHER_LISTS_HELD) storms.erase(storms.begin());
    storms.push_back(std::move(list));
    return true;
}

namespace {

// A fixed array and a count, so gathering the lists needs no container that grows. The span points
// into this object, which must outlive the call it is passed to.
struct Lists {
    std::array<weather::AnchoredList, WEATHER_LISTS_HELD> held{};
    std::size_t n = 0;
    std::span<const weather::AnchoredList> span() const { return std::span(held.data(), n); }
};

Lists anchored_lists(const WeatherView& view) {
    Lists out;
    for (const ReceivedStorms& r : view.storms) {
        // Stops at the array's end even if the public vector has been given more lists than
        // apply_storms would keep.
        if (out.n == out.held.size()) break;
        out.held[out.n++] = {r.step, r.storms, r.client_tick, r.weather_tick};
    }
    return out;
}

// The finder carries a plain pointer to the view and a lambda without captures, so the view must
// outlive it and stay unchanged while a returned tile is in use.
weather::TileFinder finder_of(const WeatherView& view) {
    return {&view, [](const void* c, weather::TileKey key, std::uint32_t step) -> const weather::PackedTile* {
                const auto& v = *static_cast<const WeatherView*>(c);
                const WeatherTile* tile = find_tile(v.tiles, key.tx, key.tz);
                return tile == nullptr ? nullptr : find_step(*tile, step);
            }};
}

// A step without a list gives an empty span, which reads the same as a step whose list has no
// storms.
std::span<const weather::PackedStorm> storms_of_step(const WeatherView& view, std::uint32_t step) {
    for (const ReceivedStorms& r : view.storms)
        if (r.step == step) return r.storms;
    return {};
}

}  // namespace

// Takes an input sequence number in place of a tick; the anchors passed along with the lists, a
// client tick and a weather tick for each, let the library relate the two.
weather::Wind WeatherView::wind_at(float x, float y, float z, std::uint32_t input_seq) const {
    const Lists lists = anchored_lists(*this);
    return weather::player_wind(finder_of(*this), lists.span(), x, y, z, input_seq);
}

// Uses the same anchors as wind_at, but gives the tick itself; the result is empty when the
// library finds none.
std::optional<std::uint64_t> WeatherView::weather_tick_of(std::uint32_t input_seq) const {
    const Lists lists = anchored_lists(*this);
    return weather::input_weather_tick(lists.span(), input_seq);
}

weather::W WeatherView::weather_at(float x, float z, std::uint64_t t) const {
    const std::uint32_t k = weather::step_of_tick(t);
    weather::SampleView view;
    view.K = k;
    view.storms_k = storms_of_step(*this, k);
    // NO_STEP has no successor, so the next list stays empty there and k + 1 is not formed.
    if (k != weather::NO_STEP) view.storms_next = storms_of_step(*this, k + 1);
    view.anywhere = anywhere;
    return weather::sample_w_at(finder_of(*this), view, x, z, t);
}

// For callers that already have a weather tick and need no mapping from an input number.
weather::Wind WeatherView::wind_at_tick(float x, float y, float z, std::uint64_t t) const {
    const Lists lists = anchored_lists(*this);
    return weather::wind_at(finder_of(*this), lists.span(), x, y, z, t);
}

// A tile entry without steps has nothing to sample, so it counts as not held.
bool WeatherView::holds_tile(std::int16_t tx, std::int16_t tz) const {
    const WeatherTile* tile = find_tile(tiles, tx, tz);
    return tile != nullptr && !tile->steps.empty();
}

// Reads 16 bytes at fixed offsets, low byte first: bytes 34 12 give 0x1234. The values are put
// together unsigned and cast to signed afterwards, so FF FF FF FF at offset 0 becomes -1.
StrikeSeen strike_of(const protocol::weather::Strike& strike) {
    const auto& b = strike.bytes;
    const auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); };
    const auto u32 = [&](std::size_t i) {
        // Widened before the shift: a byte of 128 or more moved up by 24 would not fit in a signed
        // int.
        return static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
               static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
    };
    return StrikeSeen{static_cast<std::int32_t>(u32(0)), static_cast<std::int32_t>(u32(4)),
                      static_cast<std::int16_t>(u16(8)), u16(10), u32(12)};
}

}  // namespace game::mirror
