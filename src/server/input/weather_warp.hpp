#pragma once
// Where and when a weather survey saw a kind of weather, so that a new world
// can start just before that moment at that place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace server::input {

enum class WarpRole : std::uint8_t { Rain = 0, Shower = 1, Firerain = 2, Glide = 3, Storm = 4, Under = 5 };

std::string_view warp_role_name(WarpRole role);
// How long before the role's hit the world starts, in seconds.
std::uint64_t warp_lead_s(WarpRole role);

struct WarpTarget {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint64_t start_s = 0;
    double centre_x = 0.0;
    double centre_z = 0.0;
    double day_fraction = 0.0;
    std::uint32_t first_step = 0;
    float day_len_s = 0.0f;
    std::size_t processors = 1;
    std::uint32_t seed = 0;
    std::uint32_t area_km = 0;
    std::uint32_t hours = 0;
    WarpRole role = WarpRole::Rain;
};

std::expected<WarpTarget, std::string> parse_weather_warp(std::string_view bytes, std::string_view role);
std::expected<WarpTarget, std::string> load_weather_warp(const std::filesystem::path& path, std::string_view role);

}  // namespace server::input
