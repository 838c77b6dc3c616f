/*
 * Places generated files below one root folder: write makes the parent folders and hands the bytes
 * to an atomic write, and write_text goes through write with its characters as raw bytes.
 */
#include "tools/asset_gen/output.hpp"

#include <string>
#include <system_error>

#include "platform/atomic_write.hpp"

namespace tools::asset_gen {

base::Status Output::write(std::string_view relative, std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path target = root_ / std::filesystem::path(std::string(relative));
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // An error is passed over when the folder is there anyway, for instance because another thread
    // made it in the meantime.
    if (ec && !std::filesystem::is_directory(target.parent_path())) {
        return base::fail(base::ErrorKind::Io, "cannot make " + target.parent_path().string() + ": " + ec.message());
    }
    // Generated files are rebuilt from their sources, so they need no flush to disk.
    return platform::atomic_write(target, bytes, platform::Durability::Fast);
}

base::Status Output::write_text(std::string_view relative, std::string_view text) const {
    return write(relative, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tools::asset_gen
