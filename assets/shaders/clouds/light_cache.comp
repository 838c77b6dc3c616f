#version 450 core
// The light cache: for each texel of a 1024 m tile of the layer (4 m across, 2 m high), the
// optical depth toward the key light; the view march reads it in place of a second march.
layout(local_size_x = 8, local_size_y = 8) in;
#include "clouds/density.glsl"

layout(std140, binding = CLOUD_UBO_LIGHT_CACHE) uniform LightCacheUniform {
    vec4 volume;     // origin x, z, base height, height span
    vec4 light_dir;  // towards the light, 1
    uvec4 steps;     // 0, 1, light steps, 0
} cache;
layout(rgba16f, binding = CLOUD_IMAGE_LIGHT_CACHE) uniform writeonly image3D light_cache;

void main() {
    ivec3 t = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
    ivec3 size = imageSize(light_cache);
    if (any(greaterThanEqual(t, size))) return;
    // The texel's place in the field, as an offset from the camera no farther than half a tile.
    vec3 field = vec3((vec2(t.xy) + 0.5) / vec2(size.xy) * 1024.0 + cache.volume.xy, 0.0);
    field.z = cache.volume.z + (float(t.z) + 0.5) / float(size.z) * cache.volume.w;
    vec2 d = field.xy - cloud.eye_tile.xz;
    d -= 1024.0 * round(d / 1024.0);
    vec3 q = vec3(d.x, field.z - cloud.eye.y, d.y);
    vec3 l = normalize(cache.light_dir.xyz);
    uint n = cache.steps.z;
    float od_all = 0.0, od_near = 0.0;
    if (n > 0u && l.y > 0.0) {
        // Through the rest of the layer above, at most 400 m along the light.
        float span = min((CLOUD_TOP - (cloud.eye.y + q.y)) / max(l.y, 0.05), 400.0);
        float dt = span / float(n);
        // Tested where it ends: a software rasteriser runs a loop's body once more, for no
        // lane, after its last iteration when the test comes first.
        uint i = 0u;
        do {
            vec3 p = q + l * (dt * (float(i) + 0.5));
            float od = cloud_density(p, 1.0) * CLOUD_SIGMA * dt;
            od_all += od;
            if (i < (n + 1u) / 2u) od_near += od;
        } while (++i < n);
    }
    imageStore(light_cache, t, vec4(od_all, od_near, 0.0, 1.0));
}
