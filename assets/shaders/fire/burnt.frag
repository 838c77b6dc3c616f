#version 450 core
// Burnt decals, premultiplied over the block face they lie on: char that
// darkens with its level (a heating face chars on the clock, 255/8 levels a
// second, and glows while it does; fresh char keeps embers in the wood's
// cavities for a few seconds), pale ash, and a blast's soot that fades across
// its corners. Each is lit by the block light, sky and
// sun of the cell in front of the face, as the face under it is.
#include "common/view.glsl"
#include "common/voxel_light.glsl"
#include "fire/burnt_common.glsl"
#include "common/block_face_uv.glsl"

layout(binding = BINDING_100) uniform sampler2DArray albedo_array;
layout(binding = BINDING_104) uniform sampler2DArray arm_array;

layout(location = 0) in vec3 v_world;
layout(location = 1) flat in uvec3 v_mark;
layout(location = 2) in float v_value;
layout(location = 3) in vec2 v_face_uv;
layout(location = 4) flat in uint v_layer;
layout(location = 0) out vec4 out_color;

const float PI = 3.14159265;
// Char is near black: on wood of its layer's mean albedo it hides four fifths of the wood's own
// light. It lies thickest in the dark grain and the seams and thinnest on the pale ridges, the
// light it leaves following the square of the wood's albedo against the layer's mean, so burnt
// planks show their grain more strongly than the bare wood does, as real char does.
const float CHAR_ALBEDO = 0.005;
const float CHAR_COVER = 0.80;
const float CHAR_GRAIN_POWER = 2.0;
const vec3 LUMA = vec3(0.2126, 0.7152, 0.0722);
// Ash lies on the ground about as bright as the grass around it, thick enough to hide its green.
const float ASH_ALBEDO = 0.18;
const float ASH_COVER = 0.97;
// A blast's soot is lampblack, far darker than the sod or stone it lands on: at the char's
// albedo it would barely show on grass, which is nearly as dark.
const float BLAST_SOOT_ALBEDO = 0.01;
// Luminance of a glowing ember face, cd/m²: dull red heat, well under a flame's.
const float EMBER_NITS = 900.0;
// Fresh char: embers stay alive in the cracks and pores of the wood, where its occlusion map
// is darkest, and die out over the first seconds after the fire left.
const float CHAR_EMBER_SECONDS = 12.0;
// The most a heating face's glow adds, linear: at night its heat is far past the eye's exposure,
// and a dull red that eases under this stays darker than the flames before it instead of
// turning the whole face a flat flame-bright orange.
const float HEAT_GLOW_PEAK = 0.8;
// The planks' map is 1 on open wood and about 0.7 in the seams and pores.
const vec2 CAVITY_AO = vec2(0.8, 0.97);

const vec3 FACE_NORMAL[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));

uint lowbias32(uint x) {
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

// Where a point of a face falls in its block's layer, as the chunk material maps it, and the
// gradients of the plain mapping that pick its mip level.
struct LayerSpot {
    vec3 uvw;
    vec2 gx, gy;
};

LayerSpot layer_spot(vec3 world, vec3 n, uint layer, vec4 params) {
    ivec3 normal = ivec3(n);
    vec3 p = world - 0.004 * n;  // the decal floats a hair off the face
    ivec3 cell = ivec3(floor(p - 0.5 * n));
    vec2 plain = block_face_local(p, normal, cell) * params.x;
    return LayerSpot(vec3(block_face_uv(p, normal, cell, params.x, uint(params.w + 0.5)), float(layer)), dFdx(plain), dFdy(plain));
}

// How deep in a cavity of its block's texture a point of a face lies: 1 in the darkest
// occlusion, 0 on the open wood (and 0 without a layer table).
float cavity(vec3 world, vec3 n, uint layer) {
    vec4 params = layers[layer];
    if (params.x <= 0.0) return 0.0;
    LayerSpot at = layer_spot(world, n, layer, params);
    float ao = textureGrad(arm_array, at.uvw, at.gx, at.gy).r;
    return 1.0 - smoothstep(CAVITY_AO.x, CAVITY_AO.y, ao);
}

// The share of the wood's own light that full char leaves at a point of a face: the even
// share on wood of the layer's mean albedo, more on its pale ridges, less in its dark grain
// (the even share without a layer table).
float char_left(vec3 world, vec3 n, uint layer) {
    vec4 params = layers[layer];
    if (params.x <= 0.0) return 1.0 - CHAR_COVER;
    LayerSpot at = layer_spot(world, n, layer, params);
    float here = dot(textureGrad(albedo_array, at.uvw, at.gx, at.gy).rgb, LUMA);
    // The layer's last mip level is its mean colour.
    float top = float(textureQueryLevels(albedo_array) - 1);
    float mean = dot(textureLod(albedo_array, vec3(0.5, 0.5, float(layer)), top).rgb, LUMA);
    return clamp((1.0 - CHAR_COVER) * pow(here / max(mean, 1.0e-4), CHAR_GRAIN_POWER), 0.0, 1.0);
}

// Exposed luminance of a diffuse surface of this albedo facing n at a world point.
vec3 lit(float albedo, vec3 world, vec3 n) {
    ivec3 cell = ivec3(floor(world + 0.5 * n));
    vec4 block = voxel_block_light(cell);
    float sky = voxel_sky(cell) / 15.0;
    vec3 lux = block_light_color(block.rgb, light_params.law);
    if (light_counts.x > 0u) {
        float reach = smoothstep(0.55, 0.95, sky);
        lux += directional[0].color.rgb * directional[0].disk.z * reach * max(dot(directional[0].direction.xyz, n), 0.0);
    }
    vec3 nits = albedo / PI * lux + albedo * ambient.rgb * sky * sky;
    return nits * view_exposure();
}

void main() {
    uint kind = v_mark.x, face = min(v_mark.y, 5u);
    vec3 n = FACE_NORMAL[face];
    bool look = clock.y > 0.5;
    // The grain of the soot: a few blotches a block, fixed to the world.
    vec2 texel = floor(v_face_uv * 8.0) + floor(v_world.xz) * 31.0 + floor(v_world.y) * 17.0;
    float grain = look ? float(lowbias32(uint(texel.x) * 73856093u ^ uint(texel.y) * 19349663u) >> 8u) / 16777216.0 : 0.5;
    float now = burnt_now();
    float cover;
    float albedo = CHAR_ALBEDO;
    vec3 glow = vec3(0.0);
    if (kind == 0u) {
        float heated = max(now - v_value, 0.0);
        float level = min(float(v_mark.z) + heated * 255.0 * 0.125, 255.0) / 255.0;
        // The level is the char the heat has made so far: the face is as dark as a char mark of
        // that level, and does not pale while it burns and blacken the moment the fire is out.
        cover = level * (1.0 - (look ? char_left(v_world, n, v_layer) : 1.0 - CHAR_COVER));
        if (look) {
            // A heated face glows where it chars, brighter in its first seconds and flickering.
            float flicker = 0.75 + 0.25 * sin(now * 11.0 + grain * 6.2831);
            float heat = smoothstep(0.0, 0.6, level) * flicker * (0.4 + 0.6 * grain);
            float e = EMBER_NITS * heat * view_exposure();
            glow = vec3(1.0, 0.28, 0.05) * (HEAT_GLOW_PEAK * (1.0 - exp(-e / HEAT_GLOW_PEAK)));
        }
    } else if (kind == 1u) {
        cover = float(v_mark.z) / 255.0 * (1.0 - (look ? char_left(v_world, n, v_layer) : 1.0 - CHAR_COVER));
        float fresh = 1.0 - smoothstep(0.0, CHAR_EMBER_SECONDS, max(now - v_value, 0.0));
        if (look && fresh > 0.0) {
            float deep = cavity(v_world, n, v_layer);
            float breath = 0.8 + 0.2 * sin(now * 3.0 + grain * 6.2831);
            float e = 2.0 * EMBER_NITS * deep * fresh * breath * view_exposure();
            glow = vec3(1.0, 0.28, 0.05) * (1.5 * (1.0 - exp(-e / 1.5)));
        }
    } else if (kind == 2u) {
        cover = ASH_COVER * (0.95 + 0.05 * grain);
        albedo = ASH_ALBEDO;
    } else {
        // The corner levels are the soot's cover as the blast laid it.
        cover = clamp(v_value, 0.0, 1.0) * (0.95 + 0.05 * grain);
        albedo = BLAST_SOOT_ALBEDO;
    }
    cover = clamp(cover, 0.0, 1.0);
    vec3 colour = lit(albedo, v_world, n) * cover + glow;
    out_color = vec4(colour, cover);
}
