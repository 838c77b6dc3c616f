#pragma once
// The day clock with its night shortened: for a day length L over 1440 the night from sunset to
// sunrise takes the clock fraction 720 / L, with a twilight share on either side. Fractions
// run from 0 (midnight) through 0.25 (sunrise) and 0.5 (noon) to 1.
namespace client::watch {

// Where the sun stands 6 degrees below the horizon, as a solar fraction (and mirrored).
inline constexpr float SOLAR_DAWN = 0.22638628f;

// The solar fraction the clock fraction `c` shows; `c` itself when the night is not shortened.
float solar_fraction_for_clock(float c, float day_length);
// Its inverse: the clock fraction in [0, 1) to set for the solar fraction `s`.
float clock_fraction_for_solar(float s, float day_length);

}  // namespace client::watch
