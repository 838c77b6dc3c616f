#version 450 core
// A heat-haze card: the unit quad turned to face the viewer, as wide and tall as
// the card's x and y scale, about the card's centre. The z scale is no part of
// its shape: it carries the card's strength to the fragment stage.
#include "common/view.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};

layout(location = 0) in vec3 in_position;
layout(location = 2) in vec2 in_uv;

layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out float v_strength;
layout(location = 2) flat out float v_phase;
layout(location = 3) flat out float v_front;  // the depth buffer value of the hot air's near side
layout(location = 4) flat out vec2 v_near;    // that side's distance from the eye and the fade behind it, metres

void main() {
    vec3 centre = model[3].xyz;
    vec2 size = vec2(length(model[0].xyz), length(model[1].xyz));
    vec3 right = inverse_view[0].xyz;
    vec3 up = inverse_view[1].xyz;
    vec3 world = centre + right * (in_position.x * size.x) + up * (in_position.y * size.y);
    v_uv = in_uv;
    v_strength = length(model[2].xyz);
    // Cards side by side do not ripple in step.
    v_phase = fract(sin(dot(centre.xz, vec2(12.9898, 78.233))) * 43758.5453) * 6.2831853;
    // The card stands for hot air as deep as it is wide: what lies behind the near half of that
    // air shimmers too (a wall beside the flames), so the fragments are tested at its near side.
    float depth = -(view * vec4(centre, 1.0)).z;
    float near_side = depth - min(0.5 * size.x, 0.5 * max(depth, 0.0));
    vec4 front = projection * vec4(0.0, 0.0, -near_side, 1.0);
    v_front = front.z / front.w;
    // Half a metre of fade at most: a wall standing in the air (a hut's own front over its fire)
    // shimmers nearly whole, and a surface crossing the near side still fades in without a seam.
    v_near = vec2(near_side, clamp(0.5 * size.x, 0.05, 0.5));
    gl_Position = view_projection * vec4(world, 1.0);
}
