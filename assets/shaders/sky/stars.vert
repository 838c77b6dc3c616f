#version 450 core
// Star quads on a sphere around the eye. A quad smaller than a pixel and a
// half is drawn at that size with its light spread over the larger area, so
// that every star lands on the pixel grid and keeps its brightness.
#include "common/view.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;  // towards the eye
layout(location = 3) in vec4 in_color;

layout(location = 0) out vec3 v_direction;
layout(location = 1) out vec4 v_color;

const float MIN_PIXELS = 1.5;

void main() {
    vec3 centre = -in_normal * length(in_position);
    vec4 clip_centre = view_projection * (model * vec4(centre, 1.0));
    vec4 clip_corner = view_projection * (model * vec4(in_position, 1.0));
    vec2 half_pixels = (clip_corner.xy / clip_corner.w - clip_centre.xy / clip_centre.w) * 0.5 * viewport.zw;
    float size = max(max(abs(half_pixels.x), abs(half_pixels.y)), 1e-6);
    float grow = max(MIN_PIXELS * 0.5 / size, 1.0);
    vec4 clip = clip_centre + (clip_corner - clip_centre) * grow;
    v_direction = -in_normal;
    v_color = vec4(in_color.rgb / (grow * grow), 1.0);
    gl_Position = clip;
}
