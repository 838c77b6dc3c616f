#version 450 core
// The horizon skirt's composite over the open background of a high camera:
// beyond the ring's outer edge the atmosphere alone would show its bare
// planet ground below the horizon. There the far ground is taken wholly by
// the haze, so it gets the sky's own colour just above the horizon in that
// direction, fading out over half a degree above the horizon so no seam shows.
// Drawn at the far plane: only pixels whose depth is still cleared take it.
#include "common/atmosphere.glsl"

layout(std140, binding = 3) uniform SkirtComposite {
    vec4 bounds;  // fog distance + 1024, the ring's nearest outer edge, least height, the edge's drop
    vec4 fade;    // fog distance, 1, 0, dual-source blending offered
};
layout(binding = 0) uniform samplerCube sky_cube;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

const float BLEND_RAD = 0.0087266;  // half a degree

void main() {
    if (!(camera_position.y > bounds.z)) discard;
    vec4 far_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
    vec4 near_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 world_dir = normalize(far_point.xyz / far_point.w - near_point.xyz / near_point.w);
    vec3 o = atmosphere_position(camera_position.xyz);
    float r = max(length(o), planet.x + 1.0);
    vec3 up = o / length(o);
    vec3 d = atmosphere_direction(world_dir);
    // Elevations over the local horizontal: the ray's and the planet's horizon's.
    float elevation = asin(clamp(dot(d, up), -1.0, 1.0));
    float horizon = -acos(clamp(planet.x / r, -1.0, 1.0));
    float alpha = 1.0 - smoothstep(horizon, horizon + BLEND_RAD, elevation);
    if (alpha <= 0.0) discard;
    // The world direction of the same azimuth just above the horizon.
    vec3 flat_dir = world_dir - dot(world_dir, vec3(0.0, 1.0, 0.0)) * vec3(0.0, 1.0, 0.0);
    float len = length(flat_dir);
    flat_dir = len > 1.0e-5 ? flat_dir / len : vec3(1.0, 0.0, 0.0);
    float lift = horizon + BLEND_RAD;
    vec3 haze_dir = normalize(cos(lift) * flat_dir + sin(lift) * vec3(0.0, 1.0, 0.0));
    vec3 haze = textureLod(sky_cube, haze_dir, 0.0).rgb * view_exposure();
    out_color = vec4(haze * alpha, alpha);
}
