#version 450 core
// The sky where depth was left cleared: the sky-view table along the view
// ray, read no lower than just over the horizon (sky_haze.glsl), and a disk for
// each directional light that has one (its vertex shader works out what every
// pixel shares).
#include "common/sky_haze.glsl"
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec3 v_origin;
layout(location = 2) flat in vec3 v_up;
layout(location = 3) flat in vec3 v_east;
layout(location = 4) flat in vec3 v_north;
layout(location = 5) flat in vec4 v_sun[MAX_DIRECTIONAL_LIGHTS];
layout(location = 7) flat in vec4 v_disk[MAX_DIRECTIONAL_LIGHTS];
layout(location = 0) out vec4 out_color;

#if MAX_DIRECTIONAL_LIGHTS != 2
#error the sky pass names each directional light
#endif

bool disk_seen(vec4 disk, vec4 sun, vec3 d, bool ground) { return !(disk.w < 0.5 || dot(d, sun.xyz) < sun.w || ground); }

void main() {
    vec4 far_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
    vec4 near_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 world_dir = normalize(far_point.xyz / far_point.w - near_point.xyz / near_point.w);
    vec3 d = atmosphere_direction(world_dir);
    // Below the horizon lies ground beyond the terrain's reach, wholly in the haze: the far plane
    // cuts the skirt's ring at the fog distance + 1024 m, short of the horizon.
    vec3 seen = camera_position.y > HAZE_COMPOSITE_LEAST_HEIGHT ? d : sky_haze_direction(d, v_up, sky_haze_line(length(v_origin)));
    vec3 luminance = texture(sky_view_lut, sky_view_uv(v_up, v_east, v_north, seen)).rgb;
    bool ground = ray_sphere(v_origin, d, planet.x) > 0.0;
    // Each light at its fixed index: a loop over the count runs once more, for no pixel, on a
    // software rasteriser, and reads the disks by an index it cannot prove the same for all.
    if (light_counts.x > 0u && disk_seen(v_disk[0], v_sun[0], d, ground)) luminance += v_disk[0].rgb;
    if (light_counts.x > 1u && disk_seen(v_disk[1], v_sun[1], d, ground)) luminance += v_disk[1].rgb;
    out_color = vec4(luminance * view_exposure(), 1.0);
}
