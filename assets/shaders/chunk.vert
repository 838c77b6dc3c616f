#version 450 core
// Chunk, water and grid meshes of the chunk material: chunk-local positions,
// world-aligned texture coordinates, and the (layer, flags) pair. The world
// position and normal come first, where the lit prepass reads them.
#ifdef LIT
#include "common/view.glsl"
#include "common/layer_glow.glsl"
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
layout(location = 2) out vec2 v_uv;
#ifdef FAR_GROUND
// One flat word in place of the normal, the layer and its rows: the software rasteriser sets up
// every output of each of the far tiles' many small triangles on the one thread that submits the
// draws, while the fragment shader that reads the rows instead runs on its workers.
#include "common/far_face.glsl"
layout(location = 3) flat out uint v_face_layer;
#else
layout(location = 1) out vec3 v_normal;
layout(location = 3) flat out vec2 v_layer_flags;
#endif

#if !defined(CHUNK_WATER) && !defined(FAR_GROUND)
// The block material's per-layer rows, read here once per vertex: the layer is the face's, and
// the fragment shader would read them by an index that differs from pixel to pixel, which a
// software rasteriser does lane by lane. The block's start, laid out as the material's own.
struct ChunkLayerLight {
    vec4 law;
    vec4 params;
    vec4 emission[48];
};
layout(std140, binding = 3) uniform ChunkLayers {
    vec4 layer_rows[48];
    vec4 layer_fog;
    uint layer_kind;
    vec4 layer_ground_albedo;
    vec4 layer_ground_sun;
    vec4 layer_wind;
    ChunkLayerLight layer_light;
};
layout(location = 5) flat out vec4 v_layer_params;
layout(location = 6) flat out vec4 v_layer_glow;
#ifdef LIT
layout(location = 7) flat out float v_glow_scale;
#endif
#endif

void main() {
    vec4 world = model * vec4(in_position, 1.0);
    v_world = world.xyz;
    v_uv = in_uv;
#ifdef FAR_GROUND
    v_face_layer = far_face_word(in_normal, in_uv1.x);
#else
    v_normal = mat3(normal_matrix) * in_normal;
    v_layer_flags = in_uv1;
#endif
#if !defined(CHUNK_WATER) && !defined(FAR_GROUND)
    int layer = clamp(int(in_uv1.x + 0.5), 0, 47);
    v_layer_params = layer_rows[layer];
    v_layer_glow = layer_light.emission[layer];
#ifdef LIT
    v_glow_scale = LAYER_GLOW_NITS * layer_glow_ease(v_layer_glow.rgb);
#endif
#endif
    gl_Position = view_projection * world;
}
