#version 450 core
// The relief map around the camera: sky visibility of whole 32 x 32 tiles (ENTRY_AO, channel G)
// and sun visibility of the map or of one texel in every 4 x 4 cell (ENTRY_SUN, channel R).
// Heights and relief are torus-addressed; one texel covers 4 x 4 blocks.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform usampler2D heights;
layout(rg8, binding = 1) uniform coherent image2D relief;
layout(std140, binding = 3) uniform ReliefUniform {
    ivec2 origin;
    uint side;
    uint full;
    vec4 sun_dir;
    ivec2 phase;
    uint count;
    uint pad;
    ivec4 tiles[32];
};

const float SUN_RAMP = 0.034906585;  // 2 degrees

ivec2 torus(ivec2 t) {
    int s = int(side);
    return ivec2(((t.x % s) + s) % s, ((t.y % s) + s) % s);
}

// The world texel of [origin, origin + side) that a torus texel stands for.
ivec2 world_of(ivec2 t) { return origin + torus(t - origin); }

bool inside(ivec2 t) {
    int half_side = int(side) / 2;
    ivec2 d = abs(t - (origin + ivec2(half_side)));
    return max(d.x, d.y) < half_side;
}

// Height 0, or outside the centred window test: unknown terrain, which ends a march.
bool height_at(ivec2 t, out float h) {
    uint v = texelFetch(heights, torus(t), 0).r;
    h = float(v);
    return v != 0u && inside(t);
}

#ifdef ENTRY_AO
float sky_visibility(ivec2 t) {
    float h0;
    if (!height_at(t, h0)) return 1.0;
    vec2 f = vec2(t);
    float sum = 0.0;
    for (int i = 0; i < 8; ++i) {
        float theta = float(i) * 6.2831855 * 0.125;
        vec2 c = vec2(cos(theta), sin(theta));
        float m = 0.0;
        float u = 8.0;
        for (int k = 0; k < 6; ++k, u *= 2.0) {
            ivec2 s = ivec2(floor(c.x * (u / 4.0) + f.x + 0.5), floor(u / 4.0 * c.y + f.y + 0.5));
            float h;
            if (!height_at(s, h)) break;
            m = max(m, atan((h - h0) / u));
        }
        sum += sin(m);
    }
    return sum * -0.125 + 1.0;
}

void main() {
    uint k = gl_GlobalInvocationID.z;
    if (k >= count) return;
    ivec2 p = tiles[k].xy + ivec2(gl_GlobalInvocationID.xy);
    vec4 old = imageLoad(relief, p);
    imageStore(relief, p, vec4(old.r, sky_visibility(world_of(p)), 0.0, 0.0));
}
#endif

#ifdef ENTRY_SUN
float sun_visibility(ivec2 t) {
    float h0;
    if (!height_at(t, h0)) return 1.0;
    vec3 l = sun_dir.xyz;
    float flat_len = sqrt(l.x * l.x + l.z * l.z);
    float elevation = atan(l.y, flat_len);
    vec2 u = flat_len > 0.0 ? l.xz / flat_len : vec2(0.0);
    vec2 f = vec2(t);
    float horizon = -1.5707964;
    float d = 4.0;
    for (int k = 0; k < 16; ++k, d *= 1.6) {
        ivec2 s = ivec2(floor(u.x * (d / 4.0) + f.x + 0.5), floor(d / 4.0 * u.y + f.y + 0.5));
        float h;
        if (!height_at(s, h)) break;
        horizon = max(horizon, atan((h - h0 - 1.0) / d));
    }
    return clamp((elevation - horizon) / SUN_RAMP + 0.5, 0.0, 1.0);
}

void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    ivec2 p = full != 0u ? g : 4 * g + phase;
    if (any(greaterThanEqual(p, ivec2(int(side))))) return;
    vec4 old = imageLoad(relief, p);
    imageStore(relief, p, vec4(sun_visibility(world_of(p)), old.g, 0.0, 0.0));
}
#endif
