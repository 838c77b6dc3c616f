// Where a point on a block face falls in its layer's texture: each face plane has its own
// random offset, and tiled layers shift and flip each block. The processor's twin
// (client/materials/block_face_uv.cpp) gives the same bits, so every step is written out
// in its order and the float steps are precise (never fused).
#include "common/block_face_constants.glsl"

uint face_pcg(uint x) {
    uint state = x * FACE_PCG_MUL + FACE_PCG_INC;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * FACE_PCG_WORD;
    return (word >> 22u) ^ word;
}

// The top 24 bits as a fraction in [0, 1).
float face_unit(uint h) {
    return float(h >> 8u) * (1.0 / 16777216.0);
}

uint face_fold(uint x) {
    return x ^ (x >> 16u);
}

// A float to an integer as the processor converts: saturating, and not-a-number gives 0.
int face_int(float x) {
    if (isnan(x)) return 0;
    if (x >= 2147483648.0) return 2147483647;
    return int(max(x, -2147483648.0));
}

vec2 tile_variation(uint flags, float U, float V, float u, float v, float plane_u_offset) {
    uint columns = (flags >> 8u) & 0xFFu;
    uint rows = (flags >> 16u) & 0xFFu;
    uint iu = uint(face_int(floor(U)));
    uint iv = uint(face_int(floor(V)));
    uint k = uint(plane_u_offset * 16777216.0);
    uint x = iu * FACE_LCG_A + (iv * FACE_LCG_A + FACE_LCG_C) * (k * FACE_LCG_A + FACE_LCG_C) + FACE_LCG_C;
    uint y = iv * FACE_LCG_A + (k * FACE_LCG_A + FACE_LCG_C) * x + FACE_LCG_C;
    uint z = k * FACE_LCG_A + y * x + FACE_LCG_C;
    uint p = face_fold(z) * face_fold(y) + face_fold(x);
    uint q = p * face_fold(z) + face_fold(y);
    precise float r = face_unit(p);
    if (columns != 0u) r = floor(r * float(columns)) / float(columns);
    float s = rows != 0u ? 0.0 : face_unit(q);
    uint w = p * q + face_fold(z);
    float f = (flags & LAYER_FLAG_FLIP) != 0u && face_unit(w) < 0.5 ? -1.0 : 1.0;
    precise vec2 result = vec2(u * f + r, v + s);
    return result;
}

// The face-local coordinates (U, V) of a point on a face, in its cell's 2048-block window.
vec2 block_face_local(vec3 point, ivec3 normal, ivec3 cell) {
    precise vec3 local = point - vec3(ivec3(uvec3(cell) & FACE_WINDOW_MASK));
    if (normal.x != 0) return vec2(local.z, -local.y);
    if (normal.y != 0) return local.xz;
    return vec2(local.x, -local.y);
}

vec2 block_face_uv(vec3 point, ivec3 normal, ivec3 cell, float scale, uint flags) {
    vec3 n = vec3(normal);
    precise float along = (point.x * n.x + point.y * n.y) + point.z * n.z;
    precise float plane_f = floor(along + 0.5);
    uint plane = uint(face_int(plane_f));
    precise float face_f = (2.0 * n.y + n.x) + 3.0 * n.z;
    // Round half away from zero, as the processor's round does.
    uint face = uint(face_int(sign(face_f) * floor(abs(face_f) + 0.5)));
    uint hu = face_pcg((face * FACE_MIX_A) ^ (plane * FACE_MIX_B));
    uint hv = face_pcg((plane * FACE_MIX_A) ^ (face * FACE_MIX_B + FACE_MIX_C));
    float ou = face_unit(hu);
    float ov = face_unit(hv);
    vec2 uv_local = block_face_local(point, normal, cell);
    precise vec2 uv = uv_local * scale + vec2(ou, ov);
    if ((flags & LAYER_FLAG_TILED) != 0u) return tile_variation(flags, uv_local.x, uv_local.y, uv.x, uv.y, ou);
    return uv;
}
