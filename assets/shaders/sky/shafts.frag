#version 450 core
// Light shafts: the sun's light scattered in the fog box around the camera,
// marched from the eye to the scene depth (or the box's far side) against the
// light's shadow cascades, added over the lit colour, pre-exposed.
#include "common/pbr.glsl"

layout(std140, binding = 3) uniform Shafts {
    mat4 world_to_volume;
    vec3 scatter;
    float extinction;
    float asymmetry;
    float factor;   // the march's spacing: samples crowd towards the eye
    uint steps;
    float pad;
};

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

float henyey_greenstein(float cos_theta, float g) {
    float d = 1.0 + g * g - 2.0 * g * cos_theta;
    return (1.0 - g * g) / (4.0 * PI * d * sqrt(d));
}

// The ray's entry and exit of the unit box around the volume's origin, in ray lengths.
vec2 box_span(vec3 o, vec3 d) {
    vec3 inv = 1.0 / d;
    vec3 a = (vec3(-0.5) - o) * inv, b = (vec3(0.5) - o) * inv;
    vec3 lo = min(a, b), hi = max(a, b);
    return vec2(max(max(lo.x, lo.y), lo.z), min(min(hi.x, hi.y), hi.z));
}

void main() {
    if (light_counts.x == 0u || steps == 0u) discard;
    float depth = texture(depth_copy, v_uv).r;
    vec4 far_point = inverse_view_projection * vec4(v_uv * 2.0 - 1.0, max(depth, 1.0e-7), 1.0);
    vec3 eye = camera_position.xyz;
    vec3 to_scene = far_point.xyz / far_point.w - eye;
    float scene = length(to_scene);
    vec3 dir = to_scene / scene;
    vec3 o = (world_to_volume * vec4(eye, 1.0)).xyz;
    vec3 d = (world_to_volume * vec4(dir, 0.0)).xyz;
    vec2 span = box_span(o, d);
    float t0 = max(span.x, 0.0), t1 = min(span.y, scene);
    if (t1 <= t0) discard;
    DirectionalLight sun = directional[0];
    vec3 l = normalize(sun.direction.xyz);
    float phase = henyey_greenstein(dot(dir, l), asymmetry);
    vec3 light = vec3(0.0);
    float previous = t0;
    // Each step samples at its own place within the step, moved per pixel and frame: at one fixed
    // place a step's lit or shadowed sample stands for the whole step, and the scene's distance
    // contours show as bands; moved, they become noise that the anti-aliasing's history averages.
    vec2 q = gl_FragCoord.xy + float(frame_info.x % 64u) * 5.588238;
    float u = fract(52.9829189 * fract(dot(q, vec2(0.06711056, 0.00583715))));
    for (uint i = 1u; i <= steps; ++i) {
        float t = mix(t0, t1, pow(float(i) / float(steps), factor));
        float mid = mix(previous, t, u);
        vec3 p = eye + dir * mid;
        float view_depth = -(view * vec4(p, 1.0)).z;
        float lit = pbr_directional_shadow(sun, p, l, view_depth);
        light += lit * exp(-extinction * mid) * (t - previous);
        previous = t;
    }
    out_color = vec4(light * scatter * phase * sun.color.rgb * view_exposure(), 0.0);
}
