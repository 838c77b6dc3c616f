#version 450 core
#include "common/blocks.glsl"

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;

layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec2 v_uv;

void main() {
    vec4 world = model * vec4(in_position, 1.0);
    v_normal = mat3(normal_matrix) * in_normal;
    v_uv = in_uv;
    gl_Position = view_projection * world;
}
