#version 450 core
// The sky's luminance around the camera per direction, per unit of sun
// illuminance times the sun's colour; built per camera when the camera
// or a sun moved.
#include "common/atmosphere.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f, binding = 0) uniform writeonly image2D table;
layout(binding = 0) uniform sampler2D multiscatter_lut;

const int SAMPLES = 16;

vec3 multiscatter(vec3 p, vec3 sun) {
    float r = length(p);
    vec2 uv = vec2(dot(p / r, sun) * 0.5 + 0.5, (r - planet.x) / (planet.y - planet.x));
    return texture(multiscatter_lut, uv).rgb;
}

void main() {
    ivec2 size = imageSize(table);
    ivec2 px = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(px, size))) return;
    vec3 o = atmosphere_position(camera_position.xyz);
    // Keep the eye inside the shell so a camera under the ground sees a sky.
    float r = clamp(length(o), planet.x + 1.0, planet.y - 1.0);
    o = normalize(o) * r;
    vec3 up = o / r;
    vec3 d = sky_view_direction(up, (vec2(px) + 0.5) / vec2(size));
    float t_ground = ray_sphere(o, d, planet.x);
    float t_top = ray_sphere(o, d, planet.y);
    float t_max = t_ground > 0.0 ? t_ground : max(t_top, 0.0);
    vec3 luminance = vec3(0.0);
    for (uint li = 0u; li < light_counts.x; ++li) {
        vec3 sun = atmosphere_direction(directional[li].direction.xyz);
        vec3 illuminance = directional[li].color.rgb;
        float cos_theta = dot(d, sun);
        vec3 throughput = vec3(1.0);
        float dt = t_max / float(SAMPLES);
        for (int k = 0; k < SAMPLES; ++k) {
            vec3 p = o + d * (float(k) + 0.5) * dt;
            float h = length(p) - planet.x;
            MediumSample m = sample_medium(h);
            vec3 step_t = exp(-m.extinction * dt);
            vec3 integral = (1.0 - step_t) / max(m.extinction, vec3(1e-9));
            vec3 single = scattering_towards(h, cos_theta) * transmittance_to_top(p, sun);
            vec3 multi = m.scattering * multiscatter(p, sun);
            luminance += throughput * (single + multi) * integral * illuminance;
            throughput *= step_t;
        }
        // Below the horizon the planet's ground shows, lit by the sun through the air.
        if (t_ground > 0.0) {
            // Back on the surface: the hit point's height carries the float error of the planet's size.
            vec3 p = normalize(o + d * t_ground) * (planet.x + 1.0);
            float lambert = max(dot(normalize(p), sun), 0.0);
            luminance += throughput * transmittance_to_top(p, sun) * lambert * ground.rgb / ATM_PI * illuminance;
        }
    }
    imageStore(table, px, vec4(luminance, 1.0));
}
