#include "client/scenes/kit/capture.hpp"

#include <fmt/format.h>

namespace client::scenes::kit {

std::expected<renderer::image::Rgba8Image, std::string> load_capture(const std::filesystem::path& path,
                                                                     std::string_view what) {
    auto image = renderer::image::load_png(path);
    if (!image && !what.empty()) return std::unexpected(fmt::format("{}: {}", what, image.error()));
    return image;
}

}  // namespace client::scenes::kit
