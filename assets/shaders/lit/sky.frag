#version 450 core
// The sky where depth was left cleared: the sky-view table along the view
// ray, and a disk for each directional light that has one.
#include "common/atmosphere.glsl"
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec4 far_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
    vec4 near_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 world_dir = normalize(far_point.xyz / far_point.w - near_point.xyz / near_point.w);
    vec3 o = atmosphere_position(camera_position.xyz);
    float r = clamp(length(o), planet.x + 1.0, planet.y - 1.0);
    vec3 up = normalize(o);
    o = up * r;
    vec3 d = atmosphere_direction(world_dir);
    vec3 luminance = texture(sky_view_lut, sky_view_uv(up, d)).rgb;
    for (uint i = 0u; i < light_counts.x; ++i) {
        float radius = directional[i].color.w;
        if (radius <= 0.0) continue;
        vec3 sun = atmosphere_direction(directional[i].direction.xyz);
        float cos_angle = dot(d, sun);
        if (cos_angle < cos(radius) || ray_sphere(o, d, planet.x) > 0.0) continue;
        // The disk's luminance spreads the light's illuminance over its solid angle.
        float solid_angle = 2.0 * ATM_PI * (1.0 - cos(radius));
        luminance += directional[i].color.rgb * directional[i].disk.x / solid_angle * transmittance_to_top(o, sun);
    }
    out_color = vec4(luminance * view_exposure(), 1.0);
}
