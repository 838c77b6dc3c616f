#version 450 core
// The chunk material. kind 0 draws blocks from the three layer arrays with the
// layer's occlusion and glow; kind 1 (CHUNK_WATER) draws water surfaces with their foam;
// FAR_GROUND draws the far terrain's ground, which takes open sky throughout.
// Under the lit renderer (LIT) both take the sun with its shadows, the sky and
// environment light as far as the sky reaches them, the block light of the
// light pages, corner occlusion and the contact look from the solid-block
// masks, and the camera's exposure and air; otherwise a lambert sun and a flat
// ambient term.
// The small inputs share one block in declaration order.
#ifdef LIT
#include "common/pbr.glsl"
#else
#include "common/blocks.glsl"
#include "common/lighting.glsl"
#endif
#include "common/voxel_light.glsl"
#include "common/block_face_uv.glsl"
#include "common/magma.glsl"
#include "fire/fire_slots.glsl"

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

struct ReliefParams {
    ivec4 window;
    vec4 blend;
};

layout(std140, binding = 3) uniform ChunkExt {
    vec4 layers[48];
    vec4 fog;
    uint kind;
    vec4 ground_albedo;
    vec4 ground_sun;
    vec4 wind;
    LightParams light_params;
    float ssao_flat;
    ReliefParams relief_params;
    vec4 weather;
    vec4 base_color;
    vec4 surface;       // roughness, metallic, reflectance, index of refraction
    vec4 transmission;  // transmission, thickness, attenuation distance, back faces culled
    vec4 attenuation_color;
    vec4 emissive;  // the whole material's glow, linear
    float emissive_exposure_weight;
};

// The pipeline fixes the kind, and far ground has a pipeline of its own, so each variant carries
// only its own surface's code: a software rasteriser runs both sides of every branch.
#ifdef CHUNK_WATER
const uint KIND = 1u;
#else
const uint KIND = 0u;
#endif

layout(binding = BINDING_100) uniform sampler2DArray albedo_array;
layout(binding = BINDING_102) uniform sampler2DArray normal_array;
layout(binding = BINDING_104) uniform sampler2DArray arm_array;
layout(binding = BINDING_107) uniform samplerCube sky_cube;
layout(binding = BINDING_118) uniform sampler2D cloud_shadow;
layout(binding = BINDING_122) uniform sampler2D relief_map;
#include "common/horizon_haze.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 2) in vec2 v_uv;
#ifdef FAR_GROUND
#include "common/far_face.glsl"
layout(location = 3) flat in uint v_face_layer;
#ifdef LIT
#include "common/layer_glow.glsl"
layout(std140, binding = 2) uniform Object {
    mat4 model;
    mat4 normal_matrix;
    mat4 to_previous;
};
#endif
#else
layout(location = 1) in vec3 v_normal;
layout(location = 3) flat in vec2 v_layer_flags;
#endif
#if !defined(CHUNK_WATER) && !defined(FAR_GROUND)
// The face's layer row and its glow, read by the vertex shader.
layout(location = 5) flat in vec4 v_layer_params;
layout(location = 6) flat in vec4 v_layer_glow;
#ifdef LIT
// The layer's luminance at glow 1, eased under the knee at this frame's exposure (layer_glow.glsl).
layout(location = 7) flat in float v_glow_scale;
#endif
#endif
layout(location = 0) out vec4 out_color;

// A magma bubble's own glow, in the units of a layer's glow times its colour: yellow-white,
// some three times the molten magma around it.
const vec3 MAGMA_BUBBLE_GLOW = vec3(0.55, 0.38, 0.14);
// Where the melt runs hot it glows yellower than the layer's orange, at about the same
// luminance: hotter rock glows so, and a hot seam reads bright before its red runs to white.
const vec3 MAGMA_HOT_GLOW = vec3(0.33, 0.20, 0.05);
// A lantern's panes glow with the flame behind them. Only the panes waver: the block light a
// lantern throws is a steady source's, so the walls it lights hold still.
bool lantern_code(float code) { return code > 2.5 && code < 3.5; }
#ifdef FAR_GROUND
// The blocks a pixel spans over which the far ground turns from its faces' normals to its slope's.
const float FAR_SLOPE_FROM = 0.5;
const float FAR_SLOPE_TO = 1.0;
#endif
// How deep a pane's glow wavers: deeper than fire and torch light on the faces it lights (0.2),
// which is the whole flame's light averaged, where a pane shows the flame itself. A pane glows
// high in the tone curve's shoulder, and at the light's depth its waver flattened to a step and
// a half of luma.
const float LANTERN_PANE_FLICKER = 0.35;

// fog: (density, the distance where the haze starts, the depth of the water column the camera
// stands in, that column's surface height); a depth of 0 is a camera in the air.
const vec3 WATER_EXTINCTION = vec3(0.45, 0.12, 0.06);  // per metre
const vec3 WATER_TINT = vec3(0.003, 0.37, 0.85);
const float WATER_IOR = 1.33;
const float WATER_BED_ALBEDO = 0.35;  // sand or stone
// For an eye inside the water the lake's silt scatters as well as absorbs along the long level
// paths it looks through, per metre: a bed or riser some ten metres off is mostly the water's
// glow, as in a lake, rather than shown as through clear air.
const vec3 WATER_EYE_EXTINCTION = vec3(0.45, 0.15, 0.12);
// The daylight under the surface is scattered forwards and goes on down: it fades with depth at
// a fraction of the rate a beam does.
const vec3 WATER_DOWNWELLING_ATTENUATION = 0.3 * WATER_EYE_EXTINCTION;
// The water's glow, as the albedo of level ground under the same light, looking straight down
// and straight up. The light scattered towards the eye comes from the daylight above: the water
// glows bright looking up towards the surface and is dim looking level or down at the bed.
const vec2 WATER_EYE_GLOW = vec2(0.02, 0.55);
const float WATER_EYE_GLOW_SHAPE = 3.5;
float water_eye_glow(vec3 view) {
    return mix(WATER_EYE_GLOW.x, WATER_EYE_GLOW.y, pow(clamp(0.5 + 0.5 * view.y, 0.0, 1.0), WATER_EYE_GLOW_SHAPE));
}

// The light of level ground as a colour the surface's own output can be mixed with.
vec3 ground_light_colour(float albedo) {
#ifdef LIT
    return ground_sun.rgb * (albedo / PI) * view_exposure();
#else
    float top = max(max(ground_sun.r, ground_sun.g), max(ground_sun.b, 1.0e-6));
    return ground_sun.rgb / top * albedo;
#endif
}

vec3 apply_fog(vec3 color) {
    vec3 ray = v_world - camera_position.xyz;
    float d = length(ray);
    vec3 view = ray / max(d, 1.0e-4);
    // Far ground beyond the loaded chunks and the far terrain fades into the sky behind it, and
    // wholly so by the far view's end, so the far plane and the far terrain's last tiles leave
    // no ground ending as a line against the sky.
    float haze = max(1.0 - exp(-fog.x * max(d - fog.y, 0.0)), far_view_edge(d, fog.y));
    color = mix(color, horizon_haze(view), haze);
    if (fog.z > 0.0) {
        // Seen from under water, everything lies behind water along the whole path, and what
        // lies below the surface is lit only by the light that came down through the water above.
        color *= exp(-WATER_DOWNWELLING_ATTENUATION * max(fog.w - v_world.y, 0.0));
        vec3 through = exp(-WATER_EYE_EXTINCTION * d);
        color = color * through + ground_light_colour(water_eye_glow(view)) * WATER_TINT * (1.0 - through);
    }
    return color;
}

// weather: (ground wetness, rain, streak, puddle share). Wet ground under open sky darkens and
// turns glossy, and flat tops gather standing water; nothing in the dry.
struct Wetness {
    float darken;  // albedo factor
    float gloss;   // share of the way to a wet surface's roughness
};
// sky: the sky level of the cell the face looks into, over 15. Only a cell with nothing above it
// holds the full level; one step under a roof's edge already holds one less, and the rain's
// occlusion draws no drops there, so a floor or a ceiling under cover stays dry.
Wetness wetness(vec3 n, float sky) {
    float exposed = clamp(sky * 15.0 - 14.0, 0.0, 1.0);
    float up = clamp(n.y, 0.0, 1.0);
    float wet = clamp(weather.x, 0.0, 1.0) * exposed;
    float puddle = clamp(weather.w, 0.0, 1.0) * exposed * smoothstep(0.9, 1.0, up);
    Wetness w;
    w.darken = mix(1.0, 0.6, wet) * mix(1.0, 0.8, puddle);
    w.gloss = clamp(wet * mix(0.35, 0.6, up) + puddle, 0.0, 1.0);
    return w;
}

#ifdef LIT
// wind: xy the wind over the water in m/s along x and z, z 1 while waves are on, w the clock
// of a frozen wind in seconds (negative: the frame's own clock). The surface ripples along the
// wind, more as it blows harder; calm without waves.
vec3 wind_ripple(vec3 n, vec3 position, float frame_time) {
    if (wind.z < 0.5 || n.y < 0.5) return n;
    float time = wind.w >= 0.0 ? wind.w : frame_time;
    float speed = length(wind.xy);
    if (speed < 1.0e-3) return n;
    vec2 along = wind.xy / speed;
    vec2 across = vec2(-along.y, along.x);
    float k = 1.7;
    float phase = dot(position.xz, along) * k - time * (0.8 + 0.25 * speed);
    float phase2 = dot(position.xz, normalize(along + 0.6 * across)) * k * 2.3 - time * (1.3 + 0.3 * speed);
    float strength = clamp(speed / 12.0, 0.0, 1.0) * 0.3;
    vec2 slope = strength * (along * cos(phase) + 0.5 * normalize(along + 0.6 * across) * cos(phase2));
    return normalize(vec3(-slope.x, 1.0, -slope.y));
}
#endif

// The face's two in-plane axes, positive, for a block face normal.
void face_axes(vec3 n, out ivec3 t, out ivec3 b) {
    vec3 a = abs(n);
    if (a.y >= a.x && a.y >= a.z) {
        t = ivec3(1, 0, 0);
        b = ivec3(0, 0, 1);
    } else if (a.x >= a.z) {
        t = ivec3(0, 0, 1);
        b = ivec3(0, 1, 0);
    } else {
        t = ivec3(1, 0, 0);
        b = ivec3(0, 1, 0);
    }
}

struct VoxelLight {
    vec4 block;   // levels red, green, blue, flicker, blended over the face
    float sky;    // level 0..15
    float ao;     // corner occlusion, 1 open
    float sky_ao;       // the corner occlusion of the light from all round (sky, environment)
    float contact;      // the contact look's share of the sky's light, 1 open
    float contact_sun;  // and of the sun's: a floor darkens at its contacts in the sun too, walls keep theirs
    float ledge;        // the ledge look's share of the sun's and the sky's light, 1 away from a drop
};

// The blocks one pixel spans along each world axis at this fragment, taken where every
// invocation of the quad runs (the face light is reached through branches).
vec3 pixel_footprint;

#ifndef FAR_GROUND
// The light in front of a face and the corner occlusion from the solid blocks of the 3 x 3
// cells around it; without the corner occlusion only the front cell's light, unblended.
VoxelLight voxel_light(vec3 position, vec3 n) {
    ivec3 front = ivec3(floor(position + n * 0.5));
    VoxelLight out_light;
    out_light.sky = voxel_sky(front);
#ifdef NO_CORNER_AO
    out_light.block = voxel_block_light(front);
    out_light.ao = 1.0;
    out_light.sky_ao = 1.0;
    out_light.contact = 1.0;
    out_light.contact_sun = 1.0;
    out_light.ledge = 1.0;
#else
    ivec3 t, b;
    face_axes(n, t, b);
    bool solid[9];
    for (int k = 0; k < 9; ++k) solid[k] = k != 4 && voxel_solid(front + t * (k % 3 - 1) + b * (k / 3 - 1));
    vec2 f = vec2(fract(dot(position, vec3(t))), fract(dot(position, vec3(b))));
    out_light.ao = voxel_corner_ao(solid, f);
    // The floor under a wall's face hides from it only what lies below its horizon, where the light
    // from all round is already the ground's: a wall standing on open ground keeps that light, and
    // only its contact look darkens its foot.
    bool hiding[9] = solid;
    if (abs(n.y) < 0.5) hiding[0] = hiding[1] = hiding[2] = false;
    out_light.sky_ao = voxel_corner_ao(hiding, f);
    out_light.block = voxel_face_block_light(front, t, b, f, solid);
    // The light parameters' law w switches the contact look.
    out_light.contact = light_params.law.w > 0.5 ? voxel_contact(solid, f, abs(n.y) > 0.5 ? CONTACT_FLOOR : CONTACT_WALL) : 1.0;
    out_light.contact_sun = n.y > 0.5 ? mix(1.0, out_light.contact, CONTACT_SUN_SHARE) : 1.0;
    // World blocks only: a water surface lies over cells that are never solid, and the cells of
    // a piece that is no world chunk (flag bit 2: debris, props) are not in the masks.
    bool world_block = KIND == 0u && (int(v_layer_flags.y + 0.5) & 2) == 0;
    out_light.ledge = world_block && n.y > 0.5 ? voxel_ledge(front - ivec3(0, 1, 0), t, b, f, solid,
                                                            vec2(dot(vec3(t), pixel_footprint), dot(vec3(b), pixel_footprint)))
                                              : 1.0;
#endif
    return out_light;
}
#endif

// Far terrain lies beyond the light pages: far ground carries flag bit 4, and far water its
// mark in the second texture coordinate (a chunk's water has a drop of 0 to 1 there), or sits in
// cells no page holds. The pages wrap every 32 chunks, so a far surface's cell can name a page, of a chunk
// 1024 blocks off. Both take open sky without corner occlusion.
bool far_face(vec3 position) {
#ifdef FAR_GROUND
    return true;
#else
    if (KIND == 1u) return v_uv.y < -0.5 || voxel_slot(ivec3(floor(position))) < 0;
    return (int(v_layer_flags.y + 0.5) & 4) != 0;
#endif
}

VoxelLight face_light(vec3 position, vec3 n) {
#ifndef FAR_GROUND
    if (!far_face(position)) return voxel_light(position, n);
#endif
    VoxelLight open_sky;
    open_sky.block = vec4(0.0);
    open_sky.sky = 15.0;
    open_sky.ao = 1.0;
    open_sky.sky_ao = 1.0;
    open_sky.contact = 1.0;
    open_sky.contact_sun = 1.0;
    open_sky.ledge = 1.0;
    return open_sky;
}

#ifdef LIT
// What the opaque pass drew and its depth, copied before the water: the surface bends the view into it.
layout(binding = BINDING_5) uniform sampler2D opaque_copy;
layout(binding = BINDING_6) uniform sampler2D opaque_depth;

// The scene under the surface as the view ray refracted into the water meets it: followed through
// the slab's thickness and read where it leaves. Where that point lands on something standing in
// front of the water (a bank, a blade of grass) the bend is shortened until it does not, down to
// reading straight through. On its way there the water absorbs the light as it does around an eye
// under the surface, along the path from the surface to what it meets, and the water's own body
// colour takes its place: a shaded riser or a deep bed fades into the water
// instead of showing through as sharply as a bed a hand below the surface.
vec3 refracted_behind(vec3 n, vec3 body) {
    vec2 straight = (gl_FragCoord.xy - viewport.xy) / viewport.zw;
    vec3 v = normalize(camera_position.xyz - v_world);
    vec3 r = refract(-v, n, 1.0 / surface.w);
    vec4 clip = view_projection * vec4(v_world + r * transmission.y, 1.0);
    vec2 bent = clip.w > 0.0 ? clamp(clip.xy / clip.w * 0.5 + 0.5, vec2(0.0), vec2(1.0)) : straight;
    vec2 uv = straight;
    // Tested where it ends: a software rasteriser runs a loop tested first once more, for no
    // lane, after its last turn, and each turn reads the depth.
    float share = 1.0;
    do {
        vec2 at = mix(straight, bent, share);
        // Depth is reversed: a greater depth lies nearer the eye than this surface.
        if (texture(opaque_depth, at).r <= gl_FragCoord.z) {
            uv = at;
            break;
        }
    } while ((share *= 0.5) > 0.1);
    float depth = texture(opaque_depth, uv).r;
    vec4 met = inverse_view_projection * vec4(uv * 2.0 - 1.0, depth, 1.0);
    // The path runs from the surface down to the depth of what is met along the bent ray (the
    // screen holds that point along the straight view, which at a low angle lies far further
    // off); depth 0 lies at infinity, and nothing seen there comes through.
    float below = met.w != 0.0 ? max(dot(v_world - met.xyz / met.w, n), 0.0) : 0.0;
    float path = depth > 0.0 ? below / max(dot(-r, n), 0.1) : 1.0e6;
    vec3 kept = exp(-WATER_EXTINCTION * path);
    return mix(body, texture(opaque_copy, uv).rgb, kept);
}

// The unpolarised share of light a smooth surface reflects back into the denser side, for the
// cosine of the angle of incidence there; 1 past the critical angle.
float reflected_share(float cos_i, float ior) {
    float sin_t2 = ior * ior * (1.0 - cos_i * cos_i);
    if (sin_t2 >= 1.0) return 1.0;
    float cos_t = sqrt(1.0 - sin_t2);
    float rs = (ior * cos_i - cos_t) / (ior * cos_i + cos_t);
    float rp = (cos_i - ior * cos_t) / (cos_i + ior * cos_t);
    return 0.5 * (rs * rs + rp * rp);
}

// The water's surface seen from inside the water (pre-exposed). Within the critical angle the
// sky comes through, bent towards the zenith so that the whole sky fills a cone of about 97
// degrees, beside the share the surface gives back; beyond it the surface is a mirror. What it
// gives back is the water under it: the ray goes down again through the column the camera
// stands in to a sunlit bed of sand or stone.
vec3 under_surface(vec3 into_water, vec3 v) {
    float cos_i = clamp(dot(v, into_water), 0.0, 1.0);
    float back = fog.z / max(cos_i, 0.05);
    vec3 kept = exp(-WATER_EXTINCTION * back);
    vec3 bed = ground_light_colour(WATER_BED_ALBEDO);
    vec3 mirrored = bed * kept + ground_light_colour(0.08) * WATER_TINT * (1.0 - kept);
    vec3 through = refract(-v, into_water, WATER_IOR);
    if (dot(through, through) == 0.0) return mirrored;
    vec3 sky = light_counts.z != 0u ? textureLod(environment_map, through, 0.0).rgb * ambient.w : ambient.rgb;
    return mix(sky * view_exposure(), mirrored, reflected_share(cos_i, WATER_IOR));
}
#endif

// The relief map's sun (x) and sky (y) visibility under a world point: 1 where no map is, fading
// out over the last eighth of the window's half side, so a large map shades the far ground as
// far as it reaches (blend.x: blocks per texel).
vec2 relief_at(vec3 p) {
    ivec4 w = relief_params.window;
    vec4 blend = relief_params.blend;
    if (w.z <= 0 || blend.x <= 0.0) return vec2(1.0);
    vec2 texel = p.xz / blend.x;
    float half_side = 0.5 * float(w.z);
    vec2 from_centre = abs(texel - (vec2(w.xy) + half_side));
    float fade = 1.0 - smoothstep(0.875 * half_side, half_side, max(from_centre.x, from_centre.y));
    vec2 rel = texture(relief_map, texel / float(w.z)).rg;
    return mix(vec2(1.0), rel, fade);
}

// The light clock in seconds: the frame's clock when it runs, else its pinned time. Without the
// lit renderer there is no frame clock and a running clock reads as its last pinned time.
float light_clock() {
#ifdef LIT
    return light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
#else
    return light_params.params.z;
#endif
}

#ifdef LIT
// The flickering share of fire and torch light wavers with the flicker of the 4 x 4 x 4 clusters
// about the point the lit face looks into, blended: the flicker the flames of a cluster glow with
// and its point light follows, so a wall brightens and dims with the fire beside it, and the
// ground a torch lights shows no block of its own brightness where one cluster meets another.
float flicker_gain(vec3 position, vec3 normal, float depth) {
    return 1.0 + depth * blended_flicker(position + 0.5 * normal, light_clock());
}

// How much of the overcast's flat light the corner and contact looks leave at their darkest.
const float OVERCAST_CORNER_FLOOR = 0.75;

// The share of a surface's colour the dark-adapted eye sees where no light falls: enough to lift
// mid-grey rock one or two 8-bit steps over the tone table's floor, so its grain shows.
const float DARK_ADAPTED_SHARE = 0.002;

vec3 lit_surface(PbrSurface s, VoxelLight vl) {
    vec2 screen_uv = (gl_FragCoord.xy - viewport.xy) / viewport.zw;
    vec3 v = normalize(camera_position.xyz - s.world_position);
    float view_depth = -(view * vec4(s.world_position, 1.0)).z;
    float sky = vl.sky / 15.0;
    // Direct sun only where the sky is close; the sky's own light falls off with its level.
    vec2 relief = relief_at(s.world_position);
    float sun_reach = smoothstep(0.55, 0.95, sky) * relief.x;
    sun_reach *= vl.contact_sun * vl.ledge;
    float open_share = s.occlusion * vl.ledge * texture(ao_texture, screen_uv).r * relief.y;
    float ao = open_share * vl.sky_ao * vl.contact;
    // The overcast's flat light comes evenly from the whole deck. A block beside a face hides only
    // its low, grazing part, which light from all round gives a face little of (a one-block wall
    // takes about a quarter of it from the floor at their edge), so the corner and contact looks
    // take only a share of it and the ground a clear day shades stays nearly as bright as the
    // rest. A clear sky's light keeps the whole of both looks.
    float flat_ao = open_share * mix(OVERCAST_CORNER_FLOOR, 1.0, vl.sky_ao * vl.contact);
    vec3 light;
    // Seen from under water, a face below the surface takes the sunlight as it arrives there,
    // scattered over the whole sky of water above: by how far the face looks up (a top all of it,
    // a side half, an underside none), with no hard sun and shade between a top and its riser.
    // Under light from all round a metal's mirror gives back its base colour as a matte face does.
    // No air lies between the face and the eye; the water between them is the fog's. A face the
    // sky does not reach (a flooded cave) takes that light as the sky's own light falls off.
    bool submerged = KIND == 0u && fog.z > 0.0 && s.world_position.y < fog.w;
    if (submerged) {
        light = s.base_color / PI * ground_sun.rgb * (0.5 + 0.5 * s.normal.y) * s.occlusion * sky * sky;
    } else {
        light = pbr_direct_light(s, v, view_depth, sun_reach) + pbr_ambient_light_split(s, v, flat_ao * sky * sky, ao * sky * sky);
    }
    // Block light as illuminance: its colour (0..12) is lux, the scale the eye's exposure
    // meters it on; a larger unit would blow out every lit wall at night.
    float gain = vl.block.a > 0.0 ? flicker_gain(s.world_position, s.normal, light_params.params.w) : 1.0;
    vec3 block_lux = flickering_block_light_color(vl.block, gain, light_params.law);
    light += (1.0 - s.metallic) * s.base_color / PI * block_lux * mix(1.0, vl.ao, 0.8);
    // Night vision: a share of the surface's own colour at whatever exposure the eye has.
    light += s.base_color * light_params.aid.x / view_exposure();
    if (submerged) return light * view_exposure() + s.emissive * mix(1.0, view_exposure(), s.emissive_exposure_weight);
    // An eye no sky light reaches (ground_albedo.w, its sky share, is 0) is dark-adapted: it never
    // sees a surface darker than a faint share of its colour, so rock no light reaches is near
    // black yet still shows its grain, alike at noon and at midnight, and a surface any light
    // reaches keeps its own look.
    float adapted = ground_albedo.w > 0.0 ? 0.0 : DARK_ADAPTED_SHARE;
    return max(pbr_finish(s, light, screen_uv), s.base_color * adapted);
}
#endif

void main() {
    pixel_footprint = fwidth(v_world);
#ifdef FAR_GROUND
    vec3 n = normalize(mat3(normal_matrix) * far_face_axis(v_face_layer));
#else
    vec3 n = normalize(v_normal);
#endif
    if (KIND == 1u) {
        vec3 deep = attenuation_color.rgb * 0.45 + vec3(0.02, 0.06, 0.10);
        float foam = clamp(v_uv.x, 0.0, 1.0);
        vec3 water = mix(deep, vec3(0.9), foam);
        float alpha = mix(0.72, 0.95, foam);
#ifdef LIT
        PbrSurface s;
        s.world_position = v_world;
        float time = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
        // The surface ripples alike for an eye above it and one under it.
        vec3 rippled = wind_ripple(n, v_world, time);
        s.normal = gl_FrontFacing ? rippled : -rippled;
        s.base_color = water;
        s.metallic = 0.0;
        s.roughness = clamp(surface.x, 0.045, 1.0);
        s.reflectance = surface.z;
        s.occlusion = 1.0;
        s.emissive = vec3(0.0);
        s.emissive_exposure_weight = 1.0;
        s.receive_shadows = true;
        vec3 lit = lit_surface(s, face_light(v_world, s.normal));
        if (!gl_FrontFacing) {
            // From under the water nothing behind the surface is seen straight through it.
            vec3 under = under_surface(s.normal, normalize(camera_position.xyz - v_world));
            out_color = vec4(apply_fog(mix(under, lit, foam)), 1.0);
            return;
        }
        // The surface's own light over the bent view of what lies under it.
        vec3 seen = apply_fog(lit);
        out_color = vec4(mix(refracted_behind(s.normal, seen), seen, alpha), 1.0);
#else
        out_color = vec4(apply_fog(shade_lambert(water, n)), alpha);
#endif
        return;
    }
#ifndef CHUNK_WATER
#ifdef FAR_GROUND
    // The rows by the face's layer, read here: the far tiles' triangles cover a pixel or less.
    int layer = far_face_layer(v_face_layer);
    vec4 params = layers[layer];
    vec4 glow = light_params.emission[layer];
#else
    int layer = clamp(int(v_layer_flags.x + 0.5), 0, 47);
    vec4 params = v_layer_params;
    vec4 glow = v_layer_glow;
#endif
    // The face's axis and the block behind it; faces are axis-aligned.
    vec3 an = abs(n);
    ivec3 face_normal = an.x >= an.y && an.x >= an.z ? ivec3(sign(n.x), 0, 0)
                        : (an.y >= an.z ? ivec3(0, sign(n.y), 0) : ivec3(0, 0, sign(n.z)));
    ivec3 cell = ivec3(floor(v_world - 0.5 * vec3(face_normal)));
    vec3 uvw = vec3(block_face_uv(v_world, face_normal, cell, params.x, uint(params.w + 0.5)), float(layer));
    // The mip level follows the plain mapping: the per-plane and per-block jumps would pick
    // the smallest level along every block edge.
    vec2 plain = block_face_local(v_world, face_normal, cell) * params.x;
    // A lantern is a built thing, its frame on the block's edges: its faces take the texture
    // as it is drawn, without the plane offsets that keep natural layers from repeating.
#ifndef FAR_GROUND
    if (lantern_code(glow.w)) uvw.xy = plain;
#endif
    vec2 gx = dFdx(plain), gy = dFdy(plain);
    vec3 albedo = textureGrad(albedo_array, uvw, gx, gy).rgb;
    vec3 arm = textureGrad(arm_array, uvw, gx, gy).rgb;
    vec3 tangent_normal = textureGrad(normal_array, uvw, gx, gy).xyz * 2.0 - 1.0;
    // A light tilt of the face normal by the layer's normal map.
    vec3 t = abs(n.y) > 0.5 ? vec3(1.0, 0.0, 0.0) : normalize(cross(vec3(0.0, 1.0, 0.0), n));
    vec3 b = cross(n, t);
    vec3 shading_normal = normalize(n + 0.5 * (tangent_normal.x * t + tangent_normal.y * b));
    // The share of the far ground's light that its slope's normal gives, in place of its faces'.
    float slope_share = 0.0;
#ifdef FAR_GROUND
    // Where a block spans less than a pixel, one pixel's top or riser stands for the whole
    // stepped slope around it: lit by its own face, a sunlit riser or top flashes out of the
    // shaded walls it lies among. There every face takes the normal of the slope its mesh
    // carries in place of texture coordinates.
    vec3 eye_ray = v_world - camera_position.xyz;
    float eye_distance = length(eye_ray);
    float pixel_blocks = eye_distance * length(dFdy(eye_ray / eye_distance));
    vec3 slope_normal = vec3(v_uv.x, sqrt(max(1.0 - dot(v_uv, v_uv), 0.0)), v_uv.y);
    slope_share = smoothstep(FAR_SLOPE_FROM, FAR_SLOPE_TO, pixel_blocks);
    shading_normal = normalize(mix(shading_normal, slope_normal, slope_share));
#endif
    vec3 surface_albedo = albedo;
    // A layer glows in its own colour; its texture says only how brightly each texel does (a
    // lantern's panes against their frame, magma's cracks against its plates), by its brightest
    // channel: tinted by the texture as well, magma's orange would turn a dim deep red.
    float brightness = max(albedo.r, max(albedo.g, albedo.b));
    vec3 emitted = glow.rgb * brightness;
    // Far tiles hold the generator's ground and canopy tops, never a lantern or magma, so the far
    // ground's variant leaves their code out: a software rasteriser would run it for every pixel.
#ifndef FAR_GROUND
    // Each lantern flickers on its own, keyed by its cell.
    if (lantern_code(glow.w)) emitted *= 1.0 + LANTERN_PANE_FLICKER * cell_flicker(cell, light_clock());
    if (magma_code(glow.w)) {
        MagmaLook m = magma_look(v_world, face_normal, light_clock(), brightness);
        surface_albedo = albedo * m.albedo;
        vec3 melt = mix(glow.rgb, MAGMA_HOT_GLOW, m.hot) * brightness;
        emitted = mix(melt * m.glow, MAGMA_BUBBLE_GLOW, m.bubble);
    }
#endif
#ifdef LIT
    PbrSurface s;
    s.world_position = v_world;
    s.normal = shading_normal;
    VoxelLight vl = face_light(v_world, n);
    Wetness wet = wetness(n, vl.sky / 15.0);
    s.base_color = surface_albedo * wet.darken;
    s.metallic = clamp(arm.b, 0.0, 1.0);
    // The tops and risers a slope's normal stands for face many ways: as rough as a surface can be.
    s.roughness = mix(clamp(mix(arm.g, 0.08, wet.gloss), 0.045, 1.0), 1.0, slope_share);
    s.reflectance = surface.z;
    s.occlusion = mix(1.0, arm.r, 0.6) * ssao_flat;
#ifdef FAR_GROUND
    s.emissive = emitted * (LAYER_GLOW_NITS * layer_glow_ease(glow.rgb));
#else
    s.emissive = emitted * v_glow_scale;
#endif
    s.emissive_exposure_weight = 1.0;
    s.receive_shadows = true;
    // The voxel light is taken at the face itself, not along the tilted normal.
    vec3 material_glow = emissive.rgb * mix(1.0, view_exposure(), emissive_exposure_weight);
    out_color = vec4(apply_fog(lit_surface(s, vl) + material_glow), 1.0);
#else
    VoxelLight vl = face_light(v_world, n);
    vec3 lit = shade_lambert(surface_albedo * wetness(n, vl.sky / 15.0).darken, shading_normal) * mix(1.0, arm.r, 0.6) * ssao_flat * mix(0.45, 1.0, vl.ao * vl.contact) * vl.ledge;
    vec2 relief = relief_at(v_world);
    lit *= mix(0.6, 1.0, relief.x) * mix(0.5, 1.0, relief.y);
    lit += emitted * 2.0 + emissive.rgb;
    out_color = vec4(apply_fog(lit), 1.0);
#endif
#endif
}
