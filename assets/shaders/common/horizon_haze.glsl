// The colour fogged far ground fades into: the sky as the sky pass draws it at the horizon, at
// the azimuth the eye looks along (sky_haze.glsl), so a silhouette lost in the haze meets the
// sky behind it without a step; ground seen higher than that takes the sky straight behind it.
// Include after the ChunkExt block (ground_sun) and, without LIT, the material's sky cube
// (sky_cube).
#ifndef HORIZON_HAZE_GLSL
#define HORIZON_HAZE_GLSL

// The far view ends this far past the fog distance (the camera's far plane, where the skirt's
// own fade starts); the ground fades over that stretch to the whole haze at its end, nearly all
// of it within the first tenth: ground past the fog distance is fogged, and the last ridges a
// view sees stand a few dozen metres past it, just under the sky they must meet without a step.
// As 1 - (1 - x)^16, the share is 0.42 at 34 m, 0.81 at 100 m, 0.97 at 200 m.
const float FAR_VIEW_BEYOND_FOG_M = 1024.0;
float far_view_edge(float d, float fog_distance) {
    float x = 1.0 - clamp((d - fog_distance) / FAR_VIEW_BEYOND_FOG_M, 0.0, 1.0);
    float x4 = (x * x) * (x * x);
    return 1.0 - (x4 * x4) * (x4 * x4);
}

#ifdef LIT
#include "common/sky_haze.glsl"

// Pre-exposed; dir runs from the eye towards the fragment. The environment cube is the sky-view
// table along each direction, the table the sky pass draws, so a world direction reads it
// without the table's angles. Without an atmosphere or before the cube is made there is no sky
// to match, and the haze keeps the light of level ground.
vec3 horizon_haze(vec3 dir) {
    if (planet.w < 0.5 || light_counts.z == 0u) return ground_sun.rgb * (0.75 / PI) * view_exposure();
    vec2 line = sky_haze_line(max(length(atmosphere_position(camera_position.xyz)), planet.x + 1.0));
    return textureLod(environment_map, sky_haze_direction(dir, vec3(0.0, 1.0, 0.0), line), 0.0).rgb * view_exposure();
}
#else
// Without an atmosphere the horizon is level: the haze is read half a degree over it, as the
// lit sky's is over the planet's horizon.
const float PLAIN_HAZE_LIFT_RAD = 0.0087266;

// On the plain path's scale, where level ground under the sun shows its albedo: the sky cube's
// luminance taken as that ground's light is. Without a sky cube (the one-texel stand-in) the
// haze keeps the light of level ground.
vec3 horizon_haze(vec3 dir) {
    float top = max(max(ground_sun.r, ground_sun.g), max(ground_sun.b, 1.0e-6));
    if (textureSize(sky_cube, 0).x <= 1) return ground_sun.rgb / top * 0.75;
    vec2 level = length(dir.xz) > 1.0e-5 ? normalize(dir.xz) : vec2(1.0, 0.0);
    float elevation = max(asin(clamp(dir.y, -1.0, 1.0)), PLAIN_HAZE_LIFT_RAD);
    vec3 haze_dir = vec3(cos(elevation) * level.x, sin(elevation), cos(elevation) * level.y);
    return textureLod(sky_cube, haze_dir, 0.0).rgb * (3.14159265 / top);
}
#endif

#endif
