#version 450 core
// The light cache: for each texel of a 1024 m tile of the layer (4 m across, 2 m high), the
// optical depth toward the key light; the view march reads it in place of a second march.
// Each invocation fills one column of texels, bottom to top: llvmpipe pays for every invocation
// it starts, and a column's 16 texels in one invocation cost a sixth less than 16 invocations.
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds/density.glsl"

layout(std140, binding = CLOUD_UBO_LIGHT_CACHE) uniform LightCacheUniform {
    vec4 volume;     // origin x, z, base height, height span
    vec4 light_dir;  // towards the light, 1
    uvec4 steps;     // 0, 1, light steps, 0
} cache;
layout(rgba16f, binding = CLOUD_IMAGE_LIGHT_CACHE) uniform writeonly image3D light_cache;

// The first layer whose every sample lies above the highest deck the cover allows, so that its
// layers and all above hold no optical depth (the density is 0 there); the same for all columns.
// A layer's samples lie no lower than its centre while that is under the layer's top, else no
// lower than the top plus a 2n-th of the centre's height over it. The margin takes in the
// rounding of a sample's height.
int first_empty_layer(int layers, uint n) {
    float cover = cloud.cover_source.w == 0.0 ? cloud.cover_source.z : 1.0;
    float deck_top = min(205.0 + max(20.0 * cover, 1.0), CLOUD_TOP) + 0.125;
    int layer = layers;
    while (layer > 0) {
        float centre = cache.volume.z + (float(layer - 1) + 0.5) / float(layers) * cache.volume.w;
        float lowest = centre < CLOUD_TOP ? centre : CLOUD_TOP + (centre - CLOUD_TOP) / (2.0 * float(max(n, 1u)));
        if (lowest < deck_top) break;
        --layer;
    }
    return layer;
}

void main() {
    ivec3 size = imageSize(light_cache);
    ivec2 column = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(column, size.xy))) return;
    // The column's place in the field, as an offset from the camera no farther than half a tile.
    vec2 d = (vec2(column) + 0.5) / vec2(size.xy) * 1024.0 + cache.volume.xy - cloud.eye_tile.xz;
    d -= 1024.0 * round(d / 1024.0);
    vec3 l = normalize(cache.light_dir.xyz);
    uint n = cache.steps.z;
    // The layers under the deck's top are marched and those above it written empty, each in a loop
    // of its own: a software rasteriser runs both sides of a branch, but no more turns of a loop
    // than its lanes take. The first loop tests where it ends (its body would run once more, for
    // no lane, after its last turn when tested first); the lowest layer always lies under the deck.
    int empty = first_empty_layer(size.z, n);
    int layer = 0;
    do {
        float height = cache.volume.z + (float(layer) + 0.5) / float(size.z) * cache.volume.w;
        vec3 q = vec3(d.x, height - cloud.eye.y, d.y);
        float od_all = 0.0, od_near = 0.0;
        if (n > 0u && l.y > 0.0) {
            // Through the rest of the layer above, at most 400 m along the light.
            float span = min((CLOUD_TOP - (cloud.eye.y + q.y)) / max(l.y, 0.05), 400.0);
            float dt = span / float(n);
            uint i = 0u;
            do {
                vec3 p = q + l * (dt * (float(i) + 0.5));
                float od = cloud_density(p, 1.0) * CLOUD_SIGMA * dt;
                od_all += od;
                if (i < (n + 1u) / 2u) od_near += od;
            } while (++i < n);
        }
        imageStore(light_cache, ivec3(column, layer), vec4(od_all, od_near, 0.0, 1.0));
    } while (++layer < empty);
    for (; layer < size.z; ++layer) imageStore(light_cache, ivec3(column, layer), vec4(0.0, 0.0, 0.0, 1.0));
}
