/*
 * Stores and loads block materials baked to BC7: a metadata record and one file for each layer and
 * array. encode_bake_meta and parse_bake_meta are mirror images and must change together. The
 * parser refuses a bake made for another layer list or texture size, but hands the source
 * fingerprint and writer value back without judging them. The twins it returns are what
 * load_baked_array uses to choose files. Failures come back as text that begins with the path
 * concerned.
 */
#include "client/materials/baked.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fmt/format.h>
#include <limits>
#include <memory>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "client/materials/file_bytes.hpp"

namespace client::materials::baked {
namespace {

constexpr std::array<std::uint8_t, 8> MAGIC{'T', 'Z', 'N', 'B', 'C', '7', 0x00, 0x01};

std::string at(const std::string& path, std::string_view reason) {
    return path + ": " + std::string(reason);
}

}  // namespace

// Depends on the names and their order, since a layer's index is its place in the baked data. The
// newline between names keeps lists such as "ab", "c" and "a", "bc" apart.
std::uint64_t layer_list_hash() {
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        if (i > 0) h = base::fnv1a64(std::string_view("\n"), h);
        h = base::fnv1a64(LAYER_NAMES[i], h);
    }
    return h;
}

// Hashes the name and size of each entry in the layer folders, without opening a file. An edit
// that keeps a file's size therefore leaves the fingerprint unchanged.
std::expected<std::uint64_t, std::string> source_fingerprint(const std::filesystem::path& asset_root) {
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (const auto name : LAYER_NAMES) {
        const auto dir = asset_root / "blocks" / std::string(name);
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        // A listing error names the folder: the OS message alone does not say which one is amiss.
        const auto failed = [&dir](const std::error_code& ec) { return std::unexpected(dir.string() + ": " + ec.message()); };
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        if (ec) return failed(ec);
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) return failed(ec);
            // Folders count with size 0: only regular files have a size to report.
            std::uint64_t size = 0;
            if (it->is_regular_file(ec)) {
                size = it->file_size(ec);
                if (ec) return failed(ec);
            }
            entries.emplace_back(it->path().filename().string(), size);
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops before
        // its own check; the error is caught here.
        if (ec) return failed(ec);
        // Directory order is unspecified. Sorting gives the same folder the same fingerprint
        // wherever it is listed.
        std::sort(entries.begin(), entries.end());
        for (const auto& [entry, size] : entries) {
            h = base::fnv1a64(entry, h);
            std::array<std::uint8_t, 8> le{};
            // The size is hashed as little-endian bytes whatever the machine's order: 258 becomes
            // 2, 1 and six zeros.
            for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(size >> (8 * i));
            h = base::fnv1a64(le, h);
        }
    }
    return h;
}

std::filesystem::path bake_variant_dir(const std::filesystem::path& asset_root, bool stonefix) {
    return asset_root / "baked" / (stonefix ? "blocks-stonefix" : "blocks");
}

std::filesystem::path baked_file_path(const std::filesystem::path& asset_root, bool stonefix,
                                      std::string_view layer, std::string_view array) {
    return bake_variant_dir(asset_root, stonefix) / std::string(layer) / (std::string(array) + ".bc7");
}

std::expected<BakeMeta, std::string> parse_bake_meta(std::span<const std::uint8_t> bytes,
                                                     const std::string& path) {
    const auto truncated = [&] { return std::unexpected(at(path, "truncated")); };
    // Length is tested in two steps so that a short file of another kind is reported as not a
    // bake, and only one with the right start as truncated.
    if (bytes.size() < 8) return truncated();
    if (!std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin())) {
        return std::unexpected(at(path, "not a version-1 bake"));
    }
    // Eight magic bytes and three 64-bit values make 32, so the three unchecked reads below cannot
    // come up empty. The later fields are each checked as they are read.
    if (bytes.size() < 32) return truncated();
    base::ByteReader r(bytes.subspan(8));
    BakeMeta meta;
    meta.written_by = *r.u64();
    meta.source_fingerprint = *r.u64();
    if (*r.u64() != layer_list_hash()) return std::unexpected(at(path, "baked for another layer list"));
    const auto size = r.u32();
    if (!size) return truncated();
    if (*size != BAKE_TEXTURE_SIZE) return std::unexpected(at(path, "baked for another texture size"));
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        const auto twin = r.u32();
        if (!twin) return truncated();
        if (*twin != NO_TWIN) {
            // A twin must come before its layer: layer 5 may name 0 to 4, and layer 0 can have
            // none. This also keeps the value a valid index for load_baked_array.
            if (*twin >= i) {
                return std::unexpected(at(path, fmt::format("layer {}'s twin {} is not an earlier layer", i, *twin)));
            }
            meta.twins[i] = *twin;
        }
        for (float& m : meta.layer_means[i]) {
            const auto v = r.f32();
            if (!v) return truncated();
            m = *v;
        }
    }
    for (float& g : meta.ground_mean) {
        const auto v = r.f32();
        if (!v) return truncated();
        g = *v;
    }
    const auto thumb = r.u32();
    if (!thumb) return truncated();
    meta.thumb_size = *thumb;
    // t*t always fits in 64 bits, t*t*4 may not; either way it is checked
    // against what remains before anything is allocated.
    const std::uint64_t texels = static_cast<std::uint64_t>(*thumb) * *thumb;
    if (texels > std::numeric_limits<std::uint64_t>::max() / 4) return truncated();
    const std::uint64_t block = texels * 4;
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        // Compared in 64 bits before the cast to size_t, which could cut a large value short. A
        // thumb size of 64 needs 16384 bytes for each layer; a size of 0 gives empty thumbnails.
        if (block > r.remaining()) return truncated();
        const auto b = r.bytes(static_cast<std::size_t>(block));
        if (!b) return truncated();
        meta.thumbs[i].assign(b->begin(), b->end());
    }
    // Bytes left over mean the file does not have the layout just read, so it is refused.
    if (!r.at_end()) return std::unexpected(at(path, fmt::format("{} trailing bytes", r.remaining())));
    return meta;
}

std::expected<BakeMeta, std::string> read_bake_meta(const std::filesystem::path& path) {
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(at(path.string(), bytes.error()));
    return parse_bake_meta(*bytes, path.string());
}

// The layer list hash and texture size come from this program's constants, not from the meta.
// Thumbnails are written without lengths, so each must hold thumb_size * thumb_size * 4 bytes for
// the parser to find the next one.
std::vector<std::uint8_t> encode_bake_meta(const BakeMeta& meta) {
    base::ByteWriter w;
    w.bytes(MAGIC);
    w.u64(meta.written_by);
    w.u64(meta.source_fingerprint);
    w.u64(layer_list_hash());
    w.u32(BAKE_TEXTURE_SIZE);
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        w.u32(meta.twins[i].value_or(NO_TWIN));
        for (const float m : meta.layer_means[i]) w.f32(m);
    }
    for (const float g : meta.ground_mean) w.f32(g);
    w.u32(meta.thumb_size);
    for (const auto& t : meta.thumbs) w.bytes(t);
    return w.take();
}

// Fills one buffer with all layers in order, layer s starting at s * BC7_CHAIN_BYTES. Array 0 is
// marked as sRGB and the others as linear. The first file that fails ends the load, and no partial
// array is returned.
std::expected<BakedArray, std::string> load_baked_array(
    std::size_t index, const std::filesystem::path& asset_root, bool stonefix,
    const std::array<std::optional<std::uint32_t>, LAYER_COUNT>& twins) {
    BakedArray out;
    out.format = index == 0 ? BakedFormat::Bc7RgbaUnormSrgb : BakedFormat::Bc7RgbaUnorm;
    out.data.resize(LAYER_COUNT * BC7_CHAIN_BYTES);
    for (std::size_t s = 0; s < LAYER_COUNT; ++s) {
        // Array 0 always comes from the layer's own file; the other arrays come from its twin if
        // it has one. If layer 5 has twin 2, array 1 reads layer 2's file but still stores it in
        // slot 5.
        const std::size_t layer = (index != 0 && twins[s]) ? *twins[s] : s;
        const auto path = baked_file_path(asset_root, stonefix, LAYER_NAMES[layer], ARRAY_NAMES.at(index));
        auto opened = open_sized(path);
        if (!opened) return std::unexpected(at(path.string(), opened.error()));
        // The exact size is required before reading, so each file fills its slot completely.
        if (opened->second != BC7_CHAIN_BYTES) {
            return std::unexpected(at(path.string(), fmt::format("{} B, want {}", opened->second, BC7_CHAIN_BYTES)));
        }
        auto r = read_exact(opened->first.get(), std::span(out.data).subspan(s * BC7_CHAIN_BYTES, BC7_CHAIN_BYTES));
        if (!r) return std::unexpected(at(path.string(), r.error()));
    }
    return out;
}

std::string_view format_name(BakedFormat format) {
    return format == BakedFormat::Bc7RgbaUnormSrgb ? "Bc7RgbaUnormSrgb" : "Bc7RgbaUnorm";
}

}  // namespace client::materials::baked
