// Where the sky is read for the haze that ground too far for the terrain's draw takes: at the
// view's azimuth, no lower than half a degree over the planet's horizon. Whatever lies below
// that line is far beyond the fog distance, so its haze is whole: the sky pass (or, for a high
// camera, the skirt's composite) draws it there in place of the bare planet ground, and fogged
// terrain fades into the same colour, so a silhouette meets the sky without a step.
#ifndef SKY_HAZE_GLSL
#define SKY_HAZE_GLSL
#include "common/atmosphere.glsl"

// Above this height the skirt's composite lays the same haze over the open background below the
// horizon; the sky pass leaves that ground to it.
const float HAZE_COMPOSITE_LEAST_HEIGHT = 192.0;

// Half a degree, as the skirt's composite lifts its haze: the sky changes fastest just over the
// horizon, and one height for every haze keeps them alike.
const float HAZE_LIFT_RAD = 0.0087266;

// o: the eye in the atmosphere's space, held inside the shell; up its unit vector; d a unit
// direction in that space. Returns d itself where it looks higher than the line.
vec3 sky_haze_direction(vec3 o, vec3 up, vec3 d) {
    float horizon = -acos(clamp(planet.x / length(o), -1.0, 1.0));
    float elevation = asin(clamp(dot(d, up), -1.0, 1.0));
    float lifted = horizon + HAZE_LIFT_RAD;
    if (elevation >= lifted) return d;
    vec3 level = d - dot(d, up) * up;
    float len = length(level);
    level = len > 1.0e-5 ? level / len : sky_view_east(up);
    return cos(lifted) * level + sin(lifted) * up;
}

#endif
