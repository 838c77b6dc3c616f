#version 450 core
#include "common/pbr.glsl"

layout(std140, binding = 3) uniform Material {
    vec4 base_color;
    vec4 emissive;        // rgb cd/m²; w: exposure weight
    vec4 surface;         // metallic, roughness, reflectance, occlusion strength
    vec4 extra;           // normal scale, alpha cutoff, receive shadows, unlit
    vec4 transmission;    // factor, thickness (m), index of refraction, attenuation distance (m)
    vec4 attenuation;     // rgb: the colour left after the attenuation distance
};

layout(binding = 0) uniform sampler2D base_color_map;
layout(binding = 1) uniform sampler2D metallic_roughness_map;  // glTF: roughness in g, metallic in b
layout(binding = 2) uniform sampler2D normal_map;
layout(binding = 3) uniform sampler2D occlusion_map;
layout(binding = 4) uniform sampler2D emissive_map;

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_color;
layout(location = 0) out vec4 out_color;

#ifdef TRANSMISSION
layout(binding = 5) uniform sampler2D opaque_copy;

// The opaque scene seen through a slab: the view ray refracted, followed
// through the thickness, read where it leaves, dimmed on the way.
vec3 transmitted_light(vec3 n, vec3 base) {
    vec3 v = normalize(camera_position.xyz - v_world);
    vec3 r = refract(-v, n, 1.0 / transmission.z);
    vec3 exit_point = v_world + r * transmission.y;
    vec4 clip = view_projection * vec4(exit_point, 1.0);
    vec2 uv = clamp(clip.xy / clip.w * 0.5 + 0.5, vec2(0.0), vec2(1.0));
    vec3 behind = texture(opaque_copy, uv).rgb;
    vec3 kept = pow(attenuation.rgb, vec3(transmission.y / max(transmission.w, 1e-4)));
    return behind * kept * base;
}
#endif

// The tangent frame from screen-space derivatives: meshes need no tangents.
vec3 perturbed_normal(vec3 n, vec3 sample_n) {
    vec3 dp1 = dFdx(v_world), dp2 = dFdy(v_world);
    vec2 duv1 = dFdx(v_uv), duv2 = dFdy(v_uv);
    vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = inversesqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
    return normalize(mat3(t * scale, b * scale, n) * sample_n);
}

void main() {
    float bias = exposure_info.z;
    vec4 color = base_color * v_color * texture(base_color_map, v_uv, bias);
    if (extra.y > 0.0 && color.a < extra.y) discard;
    vec3 emitted = emissive.rgb * texture(emissive_map, v_uv, bias).rgb;
    if (extra.w > 0.5) {
        // Unlit colours show as given, like emission that ignores the exposure.
        out_color = vec4(color.rgb + emitted, color.a);
        return;
    }
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec3 tn = texture(normal_map, v_uv, bias).xyz * 2.0 - 1.0;
    tn.xy *= extra.x;
    n = perturbed_normal(n, normalize(tn));
    vec4 mr = texture(metallic_roughness_map, v_uv, bias);
    PbrSurface s;
    s.world_position = v_world;
    s.normal = n;
    s.base_color = color.rgb;
    s.metallic = clamp(surface.x * mr.b, 0.0, 1.0);
    s.roughness = clamp(surface.y * mr.g, 0.045, 1.0);
    s.reflectance = surface.z;
    s.occlusion = mix(1.0, texture(occlusion_map, v_uv, bias).r, surface.w);
    s.emissive = emitted;
    s.emissive_exposure_weight = emissive.w;
    s.receive_shadows = extra.z > 0.5;
    vec2 screen_uv = (gl_FragCoord.xy - viewport.xy) / viewport.zw;
    vec3 lit = pbr_lighting(s, screen_uv);
#ifdef TRANSMISSION
    // The transmitted share replaces the diffuse light it stands for; the copy is already exposed.
    lit = mix(lit, transmitted_light(n, color.rgb), clamp(transmission.x, 0.0, 1.0));
#endif
#ifdef PREMULTIPLIED
    out_color = vec4(lit * color.a, color.a);
#else
    out_color = vec4(lit, color.a);
#endif
}
