#include "game/mirror/weather_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numeric.hpp"

namespace game::mirror {
namespace {

bool in_window(const WeatherView::Origin& o, std::int32_t tx, std::int32_t tz) {
    return std::abs(tx - o.ox) <= WEATHER_WINDOW && std::abs(tz - o.oz) <= WEATHER_WINDOW;
}

std::int16_t saturate16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

WeatherCell decode_cell(const PackedCells& cells, std::size_t index) {
    const std::uint8_t* b = cells.data() + index * WEATHER_CELL_BYTES;
    const auto s8 = [](std::uint8_t v) { return static_cast<float>(static_cast<std::int8_t>(v)); };
    WeatherCell c;
    c.cover = static_cast<float>(b[0]) / 255.0f;
    c.tau = std::exp2(static_cast<float>(b[1]) / 24.0f) - 1.0f;
    const float r = static_cast<float>(b[2]) / 16.0f;
    c.rain = r * r;
    c.temp = s8(b[3]) * 0.5f;
    c.wind_x = s8(b[4]) * 0.25f;
    c.wind_z = s8(b[5]) * 0.25f;
    c.wet = static_cast<float>(b[6]) / 255.0f;
    return c;
}

float mix(float a, float b, float f) { return a + (b - a) * f; }

}  // namespace

std::int16_t weather_tile_of(float metres) {
    const std::int32_t cell = base::saturating_cast<std::int32_t>(std::floor(metres / 1000.0f));
    return saturate16(base::floor_div(cell, 16));
}

bool weather_tiles_acceptable(const protocol::weather::ByteLists& m) {
    if (m.lists.size() > WEATHER_BLOBS_MAX) return false;
    return std::all_of(m.lists.begin(), m.lists.end(), [](const protocol::Bytes& b) {
        return b.size() >= WEATHER_BLOB_MIN && b.size() <= WEATHER_BLOB_MAX;
    });
}

bool WeatherView::set_origin(std::int16_t tx, std::int16_t tz) {
    const Origin next{tx, tz};
    if (origin == next) return false;
    origin = next;
    std::erase_if(tiles, [&](const WeatherTile& t) { return !in_window(next, t.tx, t.tz); });
    return true;
}

void WeatherView::push_tile_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record) {
    auto it = std::find_if(tiles.begin(), tiles.end(), [&](const WeatherTile& t) { return t.tx == tx && t.tz == tz; });
    if (it == tiles.end()) it = tiles.insert(tiles.end(), WeatherTile{tx, tz, {}});
    if (it->steps.size() >= WEATHER_TILE_STEPS) it->steps.erase(it->steps.begin());
    it->steps.push_back(record);
}

std::optional<BlobRefusal> WeatherView::accept_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record,
                                                    std::uint32_t message_step) {
    if (!origin || !in_window(*origin, tx, tz)) return BlobRefusal::Window;
    if (static_cast<std::uint64_t>(record.step) > static_cast<std::uint64_t>(message_step) + 2) return BlobRefusal::Ahead;
    const auto it = std::find_if(tiles.begin(), tiles.end(), [&](const WeatherTile& t) { return t.tx == tx && t.tz == tz; });
    if (it != tiles.end() && !it->steps.empty()) {
        const auto held = std::find_if(it->steps.begin(), it->steps.end(),
                                       [&](const WeatherStep& s) { return s.step == record.step; });
        if (held != it->steps.end()) return std::nullopt;
        const std::uint32_t newest = std::max_element(it->steps.begin(), it->steps.end(), [](const auto& a, const auto& b) {
                                         return a.step < b.step;
                                     })->step;
        if (record.step < newest) return BlobRefusal::Order;
    }
    push_tile_step(tx, tz, record);
    return std::nullopt;
}

WeatherCell WeatherView::cell_at(std::int32_t cx, std::int32_t cz, std::uint32_t step, float phase) const {
    const std::int16_t tx = saturate16(base::floor_div(cx, 16));
    const std::int16_t tz = saturate16(base::floor_div(cz, 16));
    const auto tile = std::find_if(tiles.begin(), tiles.end(), [&](const WeatherTile& t) { return t.tx == tx && t.tz == tz; });
    if (tile == tiles.end()) return WeatherCell{};
    const auto find = [&](std::uint32_t s) -> const WeatherStep* {
        const auto it = std::find_if(tile->steps.begin(), tile->steps.end(), [&](const WeatherStep& r) { return r.step == s; });
        return it == tile->steps.end() ? nullptr : &*it;
    };
    const WeatherStep* now = find(step);
    if (now == nullptr) return WeatherCell{};
    const std::size_t index = static_cast<std::size_t>(base::floor_mod(cz, 16) * 16 + base::floor_mod(cx, 16));
    const WeatherCell a = decode_cell(now->cells, index);
    const WeatherStep* next = step == UINT32_MAX ? nullptr : find(step + 1);
    if (next == nullptr) return a;
    const WeatherCell b = decode_cell(next->cells, index);
    return WeatherCell{mix(a.cover, b.cover, phase), mix(a.tau, b.tau, phase),       mix(a.rain, b.rain, phase),
                       mix(a.temp, b.temp, phase),   mix(a.wind_x, b.wind_x, phase), mix(a.wind_z, b.wind_z, phase),
                       mix(a.wet, b.wet, phase)};
}

StrikeSeen strike_of(const protocol::weather::Strike& strike) {
    const auto& b = strike.bytes;
    const auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); };
    const auto u32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
               static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
    };
    return StrikeSeen{static_cast<std::int32_t>(u32(0)), static_cast<std::int32_t>(u32(4)),
                      static_cast<std::int16_t>(u16(8)), u16(10), u32(12)};
}

}  // namespace game::mirror
