#version 450 core
// Chunk, water and grid meshes of the chunk material: chunk-local positions,
// world-aligned texture coordinates, and the (layer, flags) pair. The world
// position and normal come first, where the lit prepass reads them.
#ifdef LIT
#include "common/view.glsl"
layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;  // this frame's world position to last frame's
};
#else
#include "common/blocks.glsl"
#endif

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 3) in vec2 in_uv1;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) flat out vec2 v_layer_flags;
layout(location = 4) out vec2 v_flow;

void main() {
    vec4 world = model * vec4(in_position, 1.0);
    v_world = world.xyz;
    v_normal = mat3(normal_matrix) * in_normal;
    v_uv = in_uv;
    v_layer_flags = in_uv1;
    v_flow = in_uv1;
    gl_Position = view_projection * world;
}
