// The far storms' record (5280 bytes, std140), written per view by the weather's far drawing.
// Positions are relative to the camera; heights are the world's.
#ifndef STORM_FAR_GLSL
#define STORM_FAR_GLSL

layout(std140, binding = 3) uniform Far {
    mat4 clip_from_local;  // world position minus the camera to clip space
    vec4 far_camera;       // xyz: camera; w: the clock's wrapped seconds
    vec4 far_light_dir;    // xyz: towards the key light; w: the rain streak
    vec4 far_key;          // rgb: exposed key light over pi, 0.9 of it; w: exposed flash
    vec4 far_ambient;      // rgb: exposed sky light
    uvec4 far_counts;      // towers, shafts
    vec4 towers[48];       // per tower: (x, z, base radius, top), (anvil x, z, radius, depth), (fade, seed, glow, 0)
    vec4 shafts[16];       // x, z, radius, amount
    vec4 field;            // weather texture corner x, z; texels per metre; 1 when present
    uvec4 field_mask[256]; // 64 x 64 cover bytes, four to a word, the first in the low byte
};

const float CLOUD_BASE = 200.0;  // m: towers stand on it, shafts hang from it

#endif
