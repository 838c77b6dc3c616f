// Metallic-roughness lighting as glTF 2.0 defines it, in physical units:
// directional lights in lux, point lights in candela (lumens / 4π), ambient
// in cd/m². Results are pre-exposed. Extended materials call pbr_lighting
// from their own shaders with their own surface.
// PBR_NO_POINT_LIGHTS and PBR_NO_CONTACT_SHADOWS build the variant for frames with neither: a
// software rasteriser runs a loop's body once even when no iteration is due. SHADOW_CASCADES, the
// most cascades a frame's directional lights have, bounds the cascade pick (all by default);
// DIRECTIONAL_LIGHTS 1 leaves out the second directional light for frames without one.
#ifndef PBR_GLSL
#define PBR_GLSL
#include "common/view.glsl"

const float PI = 3.14159265358979;
#ifndef SHADOW_CASCADES
#define SHADOW_CASCADES MAX_CASCADES
#endif
#ifndef DIRECTIONAL_LIGHTS
#define DIRECTIONAL_LIGHTS MAX_DIRECTIONAL_LIGHTS
#endif

struct PbrSurface {
    vec3 world_position;
    vec3 normal;         // unit, facing the viewer
    vec3 base_color;     // linear
    float metallic;
    float roughness;     // perceptual
    float reflectance;   // dielectric F0 = 0.16 · reflectance²
    float occlusion;     // 1: none
    vec3 emissive;       // cd/m²
    float emissive_exposure_weight;  // 1: emissive light is exposed like the scene, 0: not at all
    bool receive_shadows;
};

float pbr_d_ggx(float n_dot_h, float a) {
    float a2 = a * a;
    float d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}

// Height-correlated Smith visibility, V = G / (4 n·l n·v).
float pbr_v_smith(float n_dot_v, float n_dot_l, float a) {
    float a2 = a * a;
    float gv = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - a2) + a2);
    float gl = n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - a2) + a2);
    return 0.5 / max(gv + gl, 1e-5);
}

vec3 pbr_fresnel(vec3 f0, float v_dot_h) { return f0 + (1.0 - f0) * pow(1.0 - v_dot_h, 5.0); }

// Radiance reflected towards v per unit of illuminance arriving from l.
vec3 pbr_brdf(PbrSurface s, vec3 v, vec3 l) {
    vec3 n = s.normal;
    vec3 h = normalize(v + l);
    float n_dot_l = clamp(dot(n, l), 0.0, 1.0);
    float n_dot_v = max(dot(n, v), 1e-4);
    float n_dot_h = clamp(dot(n, h), 0.0, 1.0);
    float v_dot_h = clamp(dot(v, h), 0.0, 1.0);
    float a = max(s.roughness * s.roughness, 0.002);
    vec3 f0 = mix(vec3(0.16 * s.reflectance * s.reflectance), s.base_color, s.metallic);
    vec3 f = pbr_fresnel(f0, v_dot_h);
    vec3 specular = pbr_d_ggx(n_dot_h, a) * pbr_v_smith(n_dot_v, n_dot_l, a) * f;
    vec3 diffuse = (1.0 - s.metallic) * s.base_color / PI;
    return (diffuse * (1.0 - f) + specular) * n_dot_l;
}

// 1 lit, 0 shadowed; the comparing sampler blends the four nearest texels. The cascade is the
// first whose far distance lies beyond view_depth. It is picked by selects over reads at fixed
// indices: an index that differs from pixel to pixel would be read lane by lane on a software
// rasteriser, which made this lookup a third of the opaque pass there. Only the rows x, y and z
// of its matrix are picked: a cascade's projection is orthographic, its w row (0 0 0 1).
float pbr_directional_shadow(DirectionalLight light, vec3 position, vec3 normal, float view_depth) {
    if (light.direction.w < 0.0) return 1.0;
    int count = int(light.shadow.z);
    int c = -1;
    vec4 row_x = vec4(0.0), row_y = vec4(0.0), row_z = vec4(0.0);
    float normal_offset = 0.0;
    for (int i = SHADOW_CASCADES - 1; i >= 0; --i) {
        if (i < count && view_depth < light.cascade_far[i]) {
            c = i;
            mat4 m = light.cascade[i];
            row_x = vec4(m[0].x, m[1].x, m[2].x, m[3].x);
            row_y = vec4(m[0].y, m[1].y, m[2].y, m[3].y);
            row_z = vec4(m[0].z, m[1].z, m[2].z, m[3].z);
            normal_offset = light.cascade_normal_offset[i];
        }
    }
    if (c < 0) return 1.0;
    vec3 l = normalize(light.direction.xyz);
    // Normal bias in texels of this cascade, depth bias in metres towards the light.
    vec4 p = vec4(position + normal * normal_offset + l * light.shadow.x, 1.0);
    vec3 ndc = vec3(dot(row_x, p), dot(row_y, p), dot(row_z, p));
    vec2 uv = ndc.xy * 0.5 + 0.5;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
    return texture(shadow_cascades, vec4(uv, light.direction.w + float(c), ndc.z));
}

// How far the last cascade's shadow has faded out towards its far distance: 0 inside, 1 at
// its end, over the last eighth of it (224 to 256 m for the sun). A shadow that stopped at
// once drew the cascade's end as a line across the ground, darker on the near side; the
// chunk material's relief map carries the sun's visibility on from there.
float pbr_shadow_handover(DirectionalLight light, float view_depth) {
    float far = light.disk.w;
    return far > 0.0 ? smoothstep(0.875 * far, far, view_depth) : 0.0;
}

float pbr_view_distance(float reversed_depth) {
    vec4 v = inverse_projection * vec4(0.0, 0.0, reversed_depth, 1.0);
    return -v.z / v.w;
}

// Contact shadow towards a light: marched over the prepass depth; 0 where a
// surface within the thickness stands in the way.
float pbr_contact_shadow(vec3 position, vec3 l, uint light) {
#ifdef PBR_NO_CONTACT_SHADOWS
    return 1.0;
#else
    uint steps = light_counts.w;
    uint mask = uint(point_shadow_info.w);
    if (steps == 0u || (mask & (1u << light)) == 0u) return 1.0;
    vec3 step_world = l * (point_shadow_info.z / float(steps));
    // Tested where it ends (steps is at least 1 here): a software rasteriser runs a loop tested
    // first once more, for no lane, after its last turn.
    uint i = 1u;
    do {
        vec3 p = position + step_world * float(i);
        vec4 clip = view_projection * vec4(p, 1.0);
        vec3 ndc = clip.xyz / clip.w;
        vec2 uv = ndc.xy * 0.5 + 0.5;
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) break;
        float behind = pbr_view_distance(ndc.z) - pbr_view_distance(texture(depth_copy, uv).r);
        if (behind > 0.01 && behind < point_shadow_info.y) return 0.0;
    } while (++i <= steps);
    return 1.0;
#endif
}

// The cube face a direction from the light falls on, in the order +x -x +y -y +z -z.
int pbr_cube_face(vec3 d) {
    vec3 a = abs(d);
    if (a.x >= a.y && a.x >= a.z) return d.x > 0.0 ? 0 : 1;
    if (a.y >= a.z) return d.y > 0.0 ? 2 : 3;
    return d.z > 0.0 ? 4 : 5;
}

float pbr_point_shadow(PointLight light, vec3 position, vec3 normal) {
    if (light.shadow.w < 0.0) return 1.0;
    vec3 d = position - light.position.xyz;
    float distance = length(d);
    // A texel of a 90° face at this distance spans 2·distance / size.
    float texel = 2.0 * distance / max(point_shadow_info.x, 1.0);
    vec3 p = position + normal * light.shadow.y * texel - d / max(distance, 1e-4) * light.shadow.x;
    int layer = int(light.shadow.w) * 6 + pbr_cube_face(p - light.position.xyz);
    vec4 clip = point_faces[layer] * vec4(p, 1.0);
    vec3 ndc = clip.xyz / clip.w;
    return texture(point_shadows, vec4(ndc.xy * 0.5 + 0.5, float(layer), ndc.z));
}

float pbr_point_falloff(float distance_sq, float range) {
    float f = distance_sq / (range * range);
    float window = clamp(1.0 - f * f, 0.0, 1.0);
    return window * window / max(distance_sq, 1e-4);
}

// The air between the camera and a surface: its light dimmed by the mean
// transmittance, the air's own scattered light added (pre-exposed).
vec3 pbr_aerial(vec3 color, vec3 position, vec2 screen_uv) {
    if (planet.w < 0.5) return color;
    float slice = length(position - camera_position.xyz) / planet.z;
    vec3 size = vec3(textureSize(aerial_lut, 0));
    // The first slice ends at reach / 32: nearer points fade in from no air at all.
    float w = slice * size.z - 0.5;
    vec4 air = texture(aerial_lut, vec3(screen_uv, clamp(w, 0.5, size.z - 0.5) / size.z));
    float near = clamp(slice * size.z, 0.0, 1.0);
    air = mix(vec4(0.0, 0.0, 0.0, 1.0), air, near);
    return color * air.a + air.rgb * view_exposure();
}

// The share of directional light i that its texture mask lets through at a point (the mask's
// first channel), 1 without a mask. The mask repeats: the sampler wraps, so the tile's
// coordinates need no fract and a quad never straddles a jump.
float pbr_light_mask(uint i, vec3 position) {
    DirectionalLight d = directional[i];
    float size = d.disk.y;
    vec3 q = position - camera_position.xyz;
    vec2 ab = (vec2(d.mask_right.w, d.mask_up.w) + vec2(dot(q, d.mask_right.xyz), dot(q, d.mask_up.xyz))) / size;
    vec2 uv = vec2(0.5 - ab.x, 0.5 + ab.y);
    return i == 0u ? texture(light_mask_0, uv).r : texture(light_mask_1, uv).r;
}

// Directional light i arriving straight at the surface, reflected towards v. The callers give i
// as a constant: a loop over the light count indexes the light block by a value the compiler
// cannot prove uniform, and a software rasteriser then reads every field of the light, its four
// cascade matrices among them, lane by lane.
vec3 pbr_directional_term(const uint i, PbrSurface s, vec3 v, float view_depth) {
    DirectionalLight d = directional[i];
    vec3 l = normalize(d.direction.xyz);
    float shadow = s.receive_shadows ? mix(pbr_directional_shadow(d, s.world_position, s.normal, view_depth), 1.0,
                                           pbr_shadow_handover(d, view_depth)) *
                                           pbr_contact_shadow(s.world_position, l, i)
                                     : 1.0;
    // A light below the horizon reaches no surface (disk.z 0); an unmasked light keeps its
    // colour otherwise.
    vec3 colour = d.color.rgb * d.disk.z;
    if (d.disk.y > 0.0) colour *= pbr_light_mask(i, s.world_position);
    return pbr_brdf(s, v, l) * colour * shadow;
}

#if MAX_DIRECTIONAL_LIGHTS != 2
#error pbr_direct_light names each directional light
#endif

// Light arriving straight from the directional and point lights, reflected towards v;
// the directional share scaled by how much of the sky the surface sees.
vec3 pbr_direct_light(PbrSurface s, vec3 v, float view_depth, float directional_scale) {
    vec3 light = vec3(0.0);
    if (light_counts.x > 0u) light += pbr_directional_term(0u, s, v, view_depth);
#if DIRECTIONAL_LIGHTS > 1
    if (light_counts.x > 1u) light += pbr_directional_term(1u, s, v, view_depth);
#endif
    light *= directional_scale;
#ifndef PBR_NO_POINT_LIGHTS
    // Tested where it ends, as the contact shadow's march.
    uint i = 0u;
    if (light_counts.y > 0u) do {
        PointLight p = points[i];
        vec3 to_light = p.position.xyz - s.world_position;
        float d2 = dot(to_light, to_light);
        float shadow = s.receive_shadows ? pbr_point_shadow(p, s.world_position, s.normal) : 1.0;
        light += pbr_brdf(s, v, to_light * inversesqrt(max(d2, 1e-8))) * p.color.rgb *
                 pbr_point_falloff(d2, p.position.w) * shadow;
    } while (++i < light_counts.y);
#endif
    return light;
}

// Ambient light from every direction: the flat term dimmed by flat_ao, the environment cube by ao.
vec3 pbr_ambient_light_split(PbrSurface s, vec3 v, float flat_ao, float ao) {
    // The diffuse and the mean specular response.
    vec3 f0 = mix(vec3(0.16 * s.reflectance * s.reflectance), s.base_color, s.metallic);
    vec3 diffuse_color = (1.0 - s.metallic) * s.base_color;
    vec3 specular_color = f0 * (1.0 - s.roughness * 0.5);
    vec3 light = ambient.rgb * (diffuse_color + specular_color) * flat_ao;
    // The environment cube: its most blurred level for the diffuse part, the
    // level of the surface's roughness along the mirror direction for the specular.
    if (light_counts.z != 0u) {
        float top = float(textureQueryLevels(environment_map) - 1);
        vec3 diffuse_env = textureLod(environment_map, s.normal, top).rgb;
        vec3 specular_env = textureLod(environment_map, reflect(-v, s.normal), s.roughness * top).rgb;
        light += (diffuse_color * diffuse_env + specular_color * specular_env) * ambient.w * ao;
    }
    return light;
}

// Ambient light from every direction, the flat term and the environment cube, dimmed by ao.
vec3 pbr_ambient_light(PbrSurface s, vec3 v, float ao) { return pbr_ambient_light_split(s, v, ao, ao); }

// Exposes the light, adds the surface's own glow and the air in front of it.
vec3 pbr_finish(PbrSurface s, vec3 light, vec2 screen_uv) {
    float exposure = view_exposure();
    vec3 emitted = s.emissive * mix(1.0, exposure, s.emissive_exposure_weight);
    return pbr_aerial(light * exposure + emitted, s.world_position, screen_uv);
}

// Pre-exposed radiance leaving the surface towards the camera.
vec3 pbr_lighting(PbrSurface s, vec2 screen_uv) {
    vec3 v = normalize(camera_position.xyz - s.world_position);
    float view_depth = -(view * vec4(s.world_position, 1.0)).z;
    float ao = s.occlusion * texture(ao_texture, screen_uv).r;
    vec3 light = pbr_direct_light(s, v, view_depth, 1.0) + pbr_ambient_light(s, v, ao);
    return pbr_finish(s, light, screen_uv);
}

#endif
