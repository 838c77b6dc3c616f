/*
 * Loads the JPEG channels of one slot and turns them into the texel sets that the layer arrays are
 * built from. Every channel passes through load_layer_channel, which keeps an absent file apart
 * from a broken one; load_layer_channels then decides which absences are errors. Albedo and
 * opacity are read for each slot, while normal and arm are read just for slots without a twin. The
 * colour corrections for leaves and stone change the albedo in place before it is returned.
 */
#include "client/materials/layer_sources.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <turbojpeg.h>

#include "client/materials/file_bytes.hpp"
#include "client/materials/srgb.hpp"

namespace client::materials::prepare {
namespace {

struct JpegHandle {
    void operator()(void* h) const { tjDestroy(h); }
};

}  // namespace

// The result has three states: texels, an empty optional for an absent file, and an error. Callers
// must test the outer expected before looking at the optional inside.
std::expected<std::optional<Texels>, std::string> load_layer_channel(const std::filesystem::path& asset_root,
                                                                     std::string_view layer,
                                                                     std::string_view channel) {
    const auto path = layer_channel_path(asset_root, layer, channel);
    // A file that cannot be opened or read is an absent channel. One past the limit is there and
    // refused, so it is an error: taken as absent, an optional channel would silently become its
    // default and a required one would be called missing.
    auto opened = open_sized(path);
    if (!opened) return std::optional<Texels>{};
    if (opened->second > BLOCK_SOURCE_MAX_BYTES) {
        return std::unexpected(fmt::format("{}: file of {} B is too large", path.string(), opened->second));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened->second));
    if (!read_exact(opened->first.get(), bytes)) return std::optional<Texels>{};
    std::unique_ptr<void, JpegHandle> h(tjInitDecompress());
    if (!h) return std::unexpected(path.string() + ": " + tjGetErrorStr2(nullptr));
    int w = 0, hh = 0, sub = 0, cs = 0;
    // unsigned long has 32 bits on some platforms, so the size is checked before the casts to it
    // here and in the decode call.
    if (bytes.size() > std::numeric_limits<unsigned long>::max() ||
        tjDecompressHeader3(h.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &hh, &sub, &cs) != 0) {
        return std::unexpected(path.string() + ": " + tjGetErrorStr2(h.get()));
    }
    // Checked before the decode because the texel buffer is sized from LAYER_SOURCE_SIDE, not from
    // the header.
    if (w != static_cast<int>(LAYER_SOURCE_SIDE) || hh != static_cast<int>(LAYER_SOURCE_SIDE)) {
        return std::unexpected(fmt::format("assertion `left == right` failed: {}\n  left: ({}, {})\n right: (1024, 1024)",
                                           path.string(), w, hh));
    }
    Texels texels(4 * static_cast<std::size_t>(LAYER_SOURCE_SIDE) * LAYER_SOURCE_SIDE);
    // The pitch of 0 means tightly packed rows, which is the layout Texels promises; TJPF_RGBA
    // fills the alpha byte with 255.
    if (tjDecompress2(h.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), texels.data(), w, 0, hh, TJPF_RGBA,
                      0) != 0) {
        return std::unexpected(path.string() + ": " + tjGetErrorStr2(h.get()));
    }
    return std::optional<Texels>(std::move(texels));
}

// Cuts red to 0.32 and blue to 0.45 in linear light, then scales the colour so that its luminance
// matches the source again. Alpha is not written.
void recolour_leaves(Texels& albedo) {
    const auto table = srgb_decode_table();
    for (std::size_t i = 0; i + 3 < albedo.size(); i += 4) {
        const float r = table[albedo[i]], g = table[albedo[i + 1]], b = table[albedo[i + 2]];
        const float l = 0.0722f * b + (0.2126f * r + 0.7152f * g);
        // The lower bound keeps the division for k finite on a black texel, where l and d would
        // both be 0.
        const float d = std::max(luminance(0.32f * r, g, 0.45f * b), std::numeric_limits<float>::min());
        const float k = l / d;
        float rr = 0.32f * r * k, gg = g * k, bb = 0.45f * b * k;
        const float m = std::max({rr, gg, bb});
        if (m > 1.0f) {
            // Restoring the luminance can push a channel above 1. Mixing towards the grey of value
            // l brings the largest channel to 1 and keeps the luminance: with l = 0.5 and m = 1.5,
            // f is 0.5 and the maximum becomes 0.75 + 0.25 = 1. Clamping the channels one by one
            // would shift the hue instead.
            const float f = (1.0f - l) / (m - l);
            rr = rr * f + (1.0f - f) * l;
            gg = gg * f + (1.0f - f) * l;
            bb = bb * f + (1.0f - f) * l;
        }
        albedo[i] = unit_byte(srgb_encode(rr));
        albedo[i + 1] = unit_byte(srgb_encode(gg));
        albedo[i + 2] = unit_byte(srgb_encode(bb));
    }
}

// Fades stone colour to grey of the same luminance where the first ao byte is dark, and stops at
// the shorter of the two images.
void desaturate_stone_crevices(Texels& albedo, const Texels& ao) {
    const auto table = srgb_decode_table();
    const std::size_t n = std::min(albedo.size(), ao.size()) / 4;
    for (std::size_t t = 0; t < n; ++t) {
        // The fade runs from none at an ao of 0.9 to full at 0.8: byte 230 gives 0, byte 217 about
        // 0.49 and byte 204 about 1.
        const float c = std::clamp((0.9f - static_cast<float>(ao[4 * t]) / 255.0f) / 0.099999964f, 0.0f, 1.0f);
        // Skipping here leaves the bytes exactly as decoded, with no trip through linear and back.
        if (!(c > 0.0f)) continue;
        std::uint8_t* p = albedo.data() + 4 * t;
        const float r = table[p[0]], g = table[p[1]], b = table[p[2]];
        const float l = luminance(r, g, b);
        p[0] = unit_byte(srgb_encode(r * (1.0f - c) + l * c));
        p[1] = unit_byte(srgb_encode(g * (1.0f - c) + l * c));
        p[2] = unit_byte(srgb_encode(b * (1.0f - c) + l * c));
    }
}

// The roughness image sets the texel count. Where ao or displacement is absent or shorter, its
// byte falls back to 255 (no occlusion) or 128 (the middle of the range).
Texels pack_arm(const Texels& roughness, const std::optional<Texels>& ao, const std::optional<Texels>& displacement) {
    const std::size_t n = roughness.size() / 4;
    Texels arm(4 * n);
    for (std::size_t t = 0; t < n; ++t) {
        arm[4 * t] = ao && 4 * t < ao->size() ? (*ao)[4 * t] : 255;
        arm[4 * t + 1] = roughness[4 * t];
        arm[4 * t + 2] = displacement && 4 * t < displacement->size() ? (*displacement)[4 * t] : 128;
        arm[4 * t + 3] = 255;
    }
    return arm;
}

std::expected<LayerSources, std::string> load_layer_channels(std::size_t slot, const std::filesystem::path& asset_root,
                                                             const Twins& twins) {
    const std::string_view name = LAYER_NAMES.at(slot);
    auto channel = [&](std::string_view ch) { return load_layer_channel(asset_root, name, ch); };
    // Turns an absent file into an error naming its path, while read and decode errors pass
    // through unchanged.
    auto required = [&](std::string_view ch) -> std::expected<Texels, std::string> {
        auto t = channel(ch);
        if (!t) return std::unexpected(t.error());
        if (!*t) return std::unexpected("missing " + layer_channel_path(asset_root, name, ch).string());
        return std::move(**t);
    };
    LayerSources out;
    auto albedo = required("albedo");
    if (!albedo) return std::unexpected(albedo.error());
    out.albedo = std::move(*albedo);
    if (name == "leaves") recolour_leaves(out.albedo);

    // A twin slot leaves normal and arm empty, so the caller has to supply them from the slot that
    // twins[slot] names.
    if (!twins[slot]) {
        auto roughness = required("roughness");
        if (!roughness) return std::unexpected(roughness.error());
        auto ao = channel("ao");
        // This fails on a file that is refused or does not decode; an absent one arrives as an
        // empty optional and pack_arm uses its default.
        if (!ao) return std::unexpected(ao.error());
        auto displacement = channel("displacement");
        if (!displacement) return std::unexpected(displacement.error());
        out.arm = pack_arm(*roughness, *ao, *displacement);
        // Needs the ao texels, so it sits inside this branch: a stone slot with a twin or without
        // an ao file keeps its albedo as decoded.
        if (name == "stone" && *ao) desaturate_stone_crevices(out.albedo, **ao);
        auto normal = required("normal");
        if (!normal) return std::unexpected(normal.error());
        out.normal = std::move(*normal);
    }
    // Opacity is not among TWIN_CHANNELS, so a twin slot may have a different one and it is read
    // outside the branch above.
    auto opacity = channel("opacity");
    if (!opacity) return std::unexpected(opacity.error());
    out.opacity = std::move(*opacity);
    return out;
}

}  // namespace client::materials::prepare
