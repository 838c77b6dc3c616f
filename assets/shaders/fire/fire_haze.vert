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
    gl_Position = view_projection * vec4(world, 1.0);
}
