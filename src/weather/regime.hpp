#pragma once
// The large-scale drive of the weather: a prevailing wind that veers slowly and three families
// of travelling front bands drawn from the seed, and the seed-free gust noise felt near the ground.
#include <array>
#include <cstdint>

namespace weather {

struct FrontWave {
    double dir_x = 1.0;
    double dir_z = 0.0;
    double wavelength_m = 40000.0;
    double speed_m_s = 0.0;
    double phase0 = 0.0;  // turns
    double period_s = 28800.0;
    float weight = 1.0f;
};

struct WeatherRegime {
    float wind_u = 0.0f;
    float wind_v = 0.0f;
    std::array<FrontWave, 3> waves{};
    std::uint32_t seed = 0;
};

struct RegimeAt {
    double t = 0.0;
    float wind_u = 0.0f;
    float wind_v = 0.0f;
    std::array<FrontWave, 3> waves{};
    std::array<float, 3> amplitude{};
};

struct Forcing {
    float wind_u = 0.0f;
    float wind_v = 0.0f;
    float front = 0.0f;
    float cold = 0.0f;
    friend bool operator==(const Forcing&, const Forcing&) = default;
};

WeatherRegime make_regime(std::uint32_t seed);
RegimeAt regime_at(const WeatherRegime& regime, double t);
Forcing front_at(const RegimeAt& at, double x, double z);
// x and z as a whole block and a fraction; the factor lies in [0.4, 1.6] times the height factor.
float gust_factor(std::int64_t x, float fx, std::int64_t z, float fz, float y, std::uint64_t tick);

// 6s^5 - 15s^4 + 10s^3
double fade(double s);
float fade_f(float s);

}  // namespace weather
