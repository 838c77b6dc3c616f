// The voxel light buffers every world material reads: the solid-block masks
// (occupancy), the inverted sky levels and the block-light slot table with its
// pages. All three are indexed by chunk slot: layers -2..5, and x, z wrapped
// every 32 chunks. A slot nobody wrote reads as open sky, nothing solid, no light.
#ifndef VOXEL_LIGHT_GLSL
#define VOXEL_LIGHT_GLSL

layout(std430, binding = BINDING_110) readonly buffer Occupancy { uint occupancy[]; };
layout(std430, binding = BINDING_115) readonly buffer SkyLevels { uint sky_levels[]; };
layout(std430, binding = BINDING_116) readonly buffer BlockLight { uint block_light[]; };

const int LIGHT_SLOTS = 8192;
const int PAGE_WORDS = 16384;  // 32768 cells of 16 bits

// The chunk slot of a block cell, or -1 outside the eight layers.
int voxel_slot(ivec3 cell) {
    ivec3 c = cell >> 5;  // arithmetic: floor division by 32
    if (c.y < -2 || c.y > 5) return -1;
    return (c.y + 2) * 1024 + (c.z & 31) * 32 + (c.x & 31);
}

bool voxel_solid(ivec3 cell) {
    int slot = voxel_slot(cell);
    if (slot < 0) return false;
    ivec3 l = cell & 31;
    uint word = occupancy[slot * 1024 + l.y * 32 + l.z];
    return ((word >> uint(l.x)) & 1u) != 0u;
}

// Sky level 0..15; the buffer holds 15 - level, so zero is open sky.
float voxel_sky(ivec3 cell) {
    int slot = voxel_slot(cell);
    if (slot < 0) return cell.y >= 192 ? 15.0 : 0.0;
    ivec3 l = cell & 31;
    uint word = sky_levels[slot * 4096 + (l.y * 32 + l.z) * 4 + (l.x >> 3)];
    return 15.0 - float((word >> (4u * uint(l.x & 7))) & 15u);
}

// Whether the chunk of a cell holds a light page: a chunk without one is unlit.
bool voxel_has_block_light(ivec3 cell) {
    int slot = voxel_slot(cell);
    return slot >= 0 && block_light[slot] != 0u;
}

// Block light levels (red, green, blue, flicker) 0..15.
vec4 voxel_block_light(ivec3 cell) {
    int slot = voxel_slot(cell);
    if (slot < 0) return vec4(0.0);
    uint entry = block_light[slot];
    if (entry == 0u) return vec4(0.0);
    ivec3 l = cell & 31;
    int index = l.x + l.z * 32 + l.y * 1024;
    uint word = block_light[LIGHT_SLOTS + int(entry - 1u) * PAGE_WORDS + (index >> 1)];
    uint v = (index & 1) != 0 ? word >> 16 : word & 0xFFFFu;
    return vec4(float(v & 15u), float((v >> 4) & 15u), float((v >> 8) & 15u), float((v >> 12) & 15u));
}

// The block light a face takes at f (its point within the face, 0..1 along t and b): the levels
// of the open cell in front of it blended with the three open cells beside it towards f's
// corner, each weighted as its centre lies nearer, so the light runs smoothly from block to
// block instead of stepping a level at each edge. solid as for voxel_corner_ao; a solid cell
// beside the front cell gives no light to blend, and its weight goes to the others.
vec4 voxel_face_block_light(ivec3 front, ivec3 t, ivec3 b, vec2 f, bool solid[9]) {
    vec4 centre = voxel_block_light(front);
    int su = f.x < 0.5 ? -1 : 1, sv = f.y < 0.5 ? -1 : 1;
    vec2 w = abs(f - 0.5);
    bool open_u = !solid[4 + su], open_v = !solid[4 + 3 * sv];
    bool open_uv = (open_u || open_v) && !solid[4 + su + 3 * sv];
    float wu = open_u ? w.x * (1.0 - w.y) : 0.0;
    float wv = open_v ? (1.0 - w.x) * w.y : 0.0;
    float wuv = open_uv ? w.x * w.y : 0.0;
    float wc = (1.0 - w.x) * (1.0 - w.y);
    vec4 sum = centre * wc;
    if (wu > 0.0) sum += voxel_block_light(front + t * su) * wu;
    if (wv > 0.0) sum += voxel_block_light(front + b * sv) * wv;
    if (wuv > 0.0) sum += voxel_block_light(front + t * su + b * sv) * wuv;
    return sum / (wc + wu + wv + wuv);
}

// How much of each of a cell's red, green and blue levels wavers with its flicker: the flicker
// level's share of 15 in the channels the fire and torch light sets. That light is brightest in
// red, where it equals the flicker level, and lies 4 levels lower in green and 9 or more in blue
// (fire 13, 9, 3; torch 14, 10, 5). A channel above that is lit by a steady source (a lantern,
// glow crystal or magma): each channel keeps its brightest source's level, so there the flames'
// wavering changes nothing.
const vec3 FLAME_CHANNEL_DROP = vec3(0.0, 4.0, 9.0);
vec3 flickering_share(vec4 block) {
    return step(block.rgb, vec3(block.a) - FLAME_CHANNEL_DROP) * (block.a / 15.0);
}

// The light colour of block-light levels, 0..12 a channel: with the light law a
// softened inverse-square fall-off over the blocks travelled from a level-15
// source, cut to zero at the reach; without it the squared level.
vec3 block_light_color(vec3 level, vec4 law) {
    if (law.z < 0.5) return 12.0 * (level / 15.0) * (level / 15.0);
    float m = max(level.r, max(level.g, level.b));
    float d = 15.0 - m;
    float q = d / law.y;
    float w = clamp(1.0 - q * q * q * q, 0.0, 1.0);
    float a = 12.0 * sqrt(law.x * law.x / (d * d + law.x * law.x)) * w * w;
    vec3 t = (level + 15.0 - m) / 15.0;
    return clamp(level, 0.0, 1.0) * a * t * t;
}

// The light colour of block-light levels whose flame-lit channels waver by gain: those channels
// take the colour of their wavering levels, the others the colour of the steady ones. The law
// reads the brightest channel for its fall-off, so a torch's red wavering there would otherwise
// carry the steady green and blue of a glow crystal or lantern beside it up and down with it.
vec3 flickering_block_light_color(vec4 block, float gain, vec4 law) {
    vec3 steady = block_light_color(block.rgb, law);
    vec3 share = flickering_share(block);
    if (gain == 1.0 || share == vec3(0.0)) return steady;
    vec3 wavering = block_light_color(block.rgb * mix(vec3(1.0), vec3(gain), share), law);
    return mix(steady, wavering, step(vec3(1.0e-6), share));
}

// Corner darkening of a face from the solid blocks beside the air cell in
// front of it, solid[(v + 1) * 3 + (u + 1)] for the in-plane offsets u, v:
// each corner as a vertex would take it (two sides and the diagonal), blended
// across the face at f. 1 open, 0 fully enclosed.
float voxel_corner_ao(bool solid[9], vec2 f) {
    float corner[4];
    for (int i = 0; i < 4; ++i) {
        int u = (i & 1) != 0 ? 2 : 0, v = (i & 2) != 0 ? 2 : 0;
        bool s1 = solid[3 + u], s2 = solid[v * 3 + 1], c = solid[v * 3 + u];
        corner[i] = s1 && s2 ? 0.0 : (3.0 - float(s1) - float(s2) - float(c)) / 3.0;
    }
    return mix(mix(corner[0], corner[1], f.x), mix(corner[2], corner[3], f.x), f.y);
}

// The contact look: the sky's light a surface takes falls off in a narrow band where it meets
// another block (floor to wall, tread to riser, the inside of a corner), much tighter than the
// corner occlusion's ramp across the whole face. solid as for voxel_corner_ao, f the point on
// the face, floor its value right at a contact; 1 away from every contact. A wall, which sees
// the sky from one side only, keeps more than a floor.
const float CONTACT_FLOOR = 0.45;
const float CONTACT_WALL = 0.65;
const float CONTACT_REACH = 0.3;  // blocks from the meeting edge
const float CONTACT_SUN_SHARE = 0.25;  // of the look a floor's sunlight takes
float voxel_contact(bool solid[9], vec2 f, float floor) {
    float d = 1.0;
    if (solid[3]) d = min(d, f.x);
    if (solid[5]) d = min(d, 1.0 - f.x);
    if (solid[1]) d = min(d, f.y);
    if (solid[7]) d = min(d, 1.0 - f.y);
    if (solid[0]) d = min(d, length(f));
    if (solid[2]) d = min(d, length(vec2(1.0 - f.x, f.y)));
    if (solid[6]) d = min(d, length(vec2(f.x, 1.0 - f.y)));
    if (solid[8]) d = min(d, length(vec2(1.0) - f));
    return mix(floor, 1.0, smoothstep(0.0, CONTACT_REACH, d));
}

// The ledge look: a top face darkens in a narrow band along an edge where it drops off (the cell
// beside its block and the one above that both open), so a ledge of the same block as the ground
// below it still reads in full sun, where neither shade nor occlusion tells the two apart. The
// band is at least LEDGE_PIXELS wide on screen, so a far ledge still draws as a line. block is
// the cell under the face, solid as for voxel_corner_ao, f the point on the face and footprint
// the blocks along t and b that one pixel spans there.
const float LEDGE_FLOOR = 0.55;  // share of the light right at the edge
const float LEDGE_REACH = 0.15;  // blocks from the edge, near the eye
const float LEDGE_PIXELS = 2.0;  // and at least this many pixels further off
float voxel_ledge(ivec3 block, ivec3 t, ivec3 b, vec2 f, bool solid[9], vec2 footprint) {
    vec2 reach = max(vec2(LEDGE_REACH), LEDGE_PIXELS * footprint);
    float shade = 0.0;
    // Only an edge within reach is looked up: most of a face lies further in.
    if (f.x < reach.x && !solid[3] && !voxel_solid(block - t)) shade = max(shade, 1.0 - smoothstep(0.0, reach.x, f.x));
    if (1.0 - f.x < reach.x && !solid[5] && !voxel_solid(block + t))
        shade = max(shade, 1.0 - smoothstep(0.0, reach.x, 1.0 - f.x));
    if (f.y < reach.y && !solid[1] && !voxel_solid(block - b)) shade = max(shade, 1.0 - smoothstep(0.0, reach.y, f.y));
    if (1.0 - f.y < reach.y && !solid[7] && !voxel_solid(block + b))
        shade = max(shade, 1.0 - smoothstep(0.0, reach.y, 1.0 - f.y));
    return mix(1.0, LEDGE_FLOOR, shade);
}

#endif
