#version 450 core
#include "common/view.glsl"

layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
#ifdef VERTEX_COLOR
layout(location = 3) in vec4 in_color;
#endif

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_color;

void main() {
    vec4 world = model * vec4(in_position, 1.0);
    v_world = world.xyz;
    v_normal = mat3(normal_matrix) * in_normal;
    v_uv = in_uv;
#ifdef VERTEX_COLOR
    v_color = in_color;
#else
    v_color = vec4(1.0);
#endif
    gl_Position = view_projection * world;
}
