/*
 * Reads captures back for the scene checks and works out where a related capture lies. The sized
 * load_capture runs the plain one first and adds a size test, so a load error reaches the caller
 * unchanged. preset_capture_path only builds a path from text, through valid_utf8 and preset_of,
 * and doesn't look at the disk.
 */
#include "client/scenes/kit/capture.hpp"

#include <fmt/format.h>

namespace client::scenes::kit {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that can't start one, such as a
        // stray continuation byte.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // Tested before the loop below, which would otherwise read past the end on a truncated
        // sequence.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

// "raster-high" is tried first: its own tail would otherwise read as the preset "high".
constexpr std::string_view PRESET_WORDS[] = {"raster-high", "low", "high", "medium"};

std::string preset_of(std::string_view folder) {
    for (const std::string_view w : PRESET_WORDS) {
        // The word must end the name or meet a hyphen: "high-firefx" gives "high", while
        // "highland" is kept whole.
        if (folder == w || (folder.starts_with(w) && folder.size() > w.size() && folder[w.size()] == '-')) return std::string(w);
    }
    return std::string(folder);
}

}  // namespace

std::expected<renderer::image::Rgba8Image, std::string> load_capture(const std::filesystem::path& path,
                                                                     std::string_view what) {
    auto image = renderer::image::load_png(path);
    if (!image && !what.empty()) return std::unexpected(fmt::format("{}: {}", what, image.error()));
    return image;
}

std::expected<renderer::image::Rgba8Image, std::string> load_capture(const std::filesystem::path& path,
                                                                     std::string_view what, std::uint32_t width,
                                                                     std::uint32_t height) {
    auto image = load_capture(path, what);
    if (image && (image->width != width || image->height != height)) {
        return std::unexpected(
            fmt::format("{}: [{}, {}] != [{}, {}]", path.string(), image->width, image->height, width, height));
    }
    return image;
}

std::filesystem::path preset_capture_path(const std::filesystem::path& capture, std::string_view file_name,
                                          std::optional<std::string_view> arm) {
    // A bare file name gives an empty base, so the result is relative too.
    const std::filesystem::path base = capture.has_relative_path() ? capture.parent_path() : std::filesystem::path();
    if (!arm) return base / file_name;
    const std::filesystem::path last = base.has_filename() ? base.filename() : std::filesystem::path();
    const std::string folder = last.string();
    // Only the preset survives from the old folder name: "low-a" with arm "b" becomes "low-b", not
    // "low-a-b".
    const std::string word = fmt::format("{}-{}", preset_of(valid_utf8(folder) ? folder : std::string()), *arm);
    const std::filesystem::path sibling = last.empty() ? base / word : base.parent_path() / word;
    return sibling / file_name;
}

}  // namespace client::scenes::kit
