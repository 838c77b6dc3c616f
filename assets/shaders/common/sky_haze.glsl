// Where the sky is read for the haze that ground too far for the terrain's draw takes: at the
// view's azimuth, no lower than half a degree over the planet's horizon. Whatever lies below
// that line is far beyond the fog distance, so its haze is whole: the sky pass (or, for a high
// camera, the skirt's composite) draws it there in place of the bare planet ground, and fogged
// terrain fades into the same colour, so a silhouette meets the sky without a step. Sines and
// cosines only, no inverse trigonometry: the fog reads it at every fragment.
#ifndef SKY_HAZE_GLSL
#define SKY_HAZE_GLSL
#include "common/atmosphere.glsl"

// Above this height the skirt's composite lays the same haze over the open background below the
// horizon; the sky pass leaves that ground to it.
const float HAZE_COMPOSITE_LEAST_HEIGHT = 192.0;

// Half a degree, as the skirt's composite lifts its haze: the sky changes fastest just over the
// horizon, and one height for every haze keeps them alike.
const float HAZE_LIFT_SIN = 0.0087265;
const float HAZE_LIFT_COS = 0.9999619;

// The sine and cosine of the line's elevation for an eye r from the planet's centre: the
// horizon lies acos(bottom radius / r) below the level, raised by the lift.
vec2 sky_haze_line(float r) {
    float cos_dip = clamp(planet.x / r, 0.0, 1.0);
    float sin_dip = sqrt(1.0 - cos_dip * cos_dip);
    return vec2(cos_dip * HAZE_LIFT_SIN - sin_dip * HAZE_LIFT_COS, cos_dip * HAZE_LIFT_COS + sin_dip * HAZE_LIFT_SIN);
}

// The unit direction d raised to the line at its own azimuth about up; d itself above the line.
vec3 sky_haze_direction(vec3 d, vec3 up, vec2 line) {
    float rise = dot(d, up);
    if (rise >= line.x) return d;
    vec3 level = d - rise * up;
    float len = length(level);
    level = len > 1.0e-5 ? level / len : sky_view_east(up);
    return line.y * level + line.x * up;
}

#endif
