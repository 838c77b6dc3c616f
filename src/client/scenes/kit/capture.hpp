#pragma once
// One loader for the captures and extra shots the scene checks read back: the PNG as RGBA8, or the
// caller's own text before the load error, so each check's failure says which of its files was
// missing. Beside it, where another scene's capture or a --disable arm's capture of the same view
// lies relative to the running capture.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "renderer/image/png.hpp"

namespace client::scenes::kit {

// `what` empty: the load error alone; otherwise "<what>: <load error>".
std::expected<renderer::image::Rgba8Image, std::string> load_capture(const std::filesystem::path& path,
                                                                     std::string_view what);

// As above, and a picture of another size than width x height fails with
// "<path>: [w, h] != [width, height]".
std::expected<renderer::image::Rgba8Image, std::string> load_capture(const std::filesystem::path& path,
                                                                     std::string_view what, std::uint32_t width,
                                                                     std::uint32_t height);

// The file beside `capture` (no arm), or in the arm's sibling folder: the capture's folder named
// "<preset>-<arm>", the preset being the folder name's leading preset word (raster-high, low,
// high, medium; alone or before a hyphen), else the whole folder name (empty when it is not
// UTF-8). So out/raster-high/fire.png with the arm firefx gives out/raster-high-firefx/.
std::filesystem::path preset_capture_path(const std::filesystem::path& capture, std::string_view file_name,
                                          std::optional<std::string_view> arm);

}  // namespace client::scenes::kit
