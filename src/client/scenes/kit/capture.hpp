#pragma once
// One loader for the captures and extra shots the scene checks read back: the PNG as RGBA8, or the
// caller's own text before the load error, so each check's failure says which of its files was
// missing.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "renderer/image/png.hpp"

namespace client::scenes::kit {

// `what` empty: the load error alone; otherwise "<what>: <load error>".
std::expected<renderer::image::Rgba8Image, std::string> load_capture(const std::filesystem::path& path,
                                                                     std::string_view what);

}  // namespace client::scenes::kit
