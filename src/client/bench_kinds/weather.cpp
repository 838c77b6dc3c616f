/*
 * Makes a fixed weather state and feeds it to a weather view through the calls that take encoded
 * data. One cell is packed, repeated over a tile and wrapped as a key for each tile and step;
 * storms are encoded into a list and applied once a step. A refused key or list is a fatal error,
 * so a view that is returned holds the whole fixture.
 */
#include "client/bench_kinds/weather.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "engine/fatal.hpp"
#include "weather/step_key.hpp"

namespace client::bench_kinds {

weather::W weather_bench_cell() {
    weather::W w;
    w.cover = 1.0f;
    w.tau = 60.0f;
    w.rain = 10.0f;
    w.temp = 12.0f;
    w.wind_u = 2.0f;
    w.wind_v = 0.0f;
    w.wet = 1.0f;
    return w;
}

std::vector<std::uint8_t> weather_bench_packet(std::int16_t tx, std::int16_t tz, std::uint32_t step) {
    const weather::CellCode code = weather::pack_w(weather_bench_cell());
    weather::Cells cells{};
    for (std::size_t i = 0; i < weather::TILE_CELLS; ++i)
        for (std::size_t b = 0; b < weather::CELL_BYTES; ++b) cells[i * weather::CELL_BYTES + b] = code[b];
    return weather::make_step_key(tx, tz, step, cells).bytes();
}

game::mirror::WeatherView weather_bench_fixture() {
    game::mirror::WeatherView view;
    (void)view.set_origin(WEATHER_BENCH_WINDOW_X, WEATHER_BENCH_WINDOW_Z);
    // The origin tile (0, -1) and its eight neighbours, with the origin set beforehand. A value
    // returned by apply_blob means that the key was refused.
    for (std::int16_t tx = -1; tx <= 1; ++tx)
        for (std::int16_t tz = -2; tz <= 0; ++tz)
            for (std::uint32_t step = 0; step <= 1; ++step)
                if (view.apply_blob(weather_bench_packet(tx, tz, step), 0)) engine::fatal("a fixture tile in the window");
    return view;
}

std::vector<weather::PackedStorm> weather_bench_far_storms() {
    std::vector<weather::PackedStorm> out;
    for (std::int32_t i = 0; i < 16; ++i) {
        // From -1 to 1 radian in steps of 2/15. With sixteen storms none lies at angle 0: i = 7
        // and i = 8 give about -0.067 and 0.067. At i = 0, z is 10000 cos(-1) - 22, about 5381.
        const float a = 2.0f * static_cast<float>(i) / 15.0f - 1.0f;
        weather::PackedStorm s;
        s.x = base::saturating_cast<std::int32_t>(10000.0f * std::sin(a) + 0.5f);
        s.z = base::saturating_cast<std::int32_t>(10000.0f * std::cos(a) - 22.0f);
        s.id = static_cast<std::uint16_t>(i + 1);
        s.vx = 0;
        s.vz = 0;
        s.radius = 50;
        s.top = 100;
        s.phase = 5;
        s.strength = 200;
        out.push_back(s);
    }
    return out;
}

void apply_weather_bench_storms(game::mirror::WeatherView& view) {
    game::protocol::weather::Arrays list;
    // Encoded once; the loop below changes the step number alone, so both steps hold the same
    // storms in the same places.
    for (const weather::PackedStorm& s : weather_bench_far_storms()) list.arrays.push_back(weather::encode_packed_storm(s));
    for (std::uint32_t step = 0; step <= 1; ++step) {
        list.j = step;
        if (!view.apply_storms(list)) engine::fatal("the fixture's storm lists are steps 0 and 1");
    }
}

}  // namespace client::bench_kinds
