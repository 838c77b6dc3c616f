#include "server/world/region_cache.hpp"

#include <algorithm>
#include <system_error>

namespace server::world {

base::Result<RegionChunks> RegionCache::chunks(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return base::fail(base::ErrorKind::Io, path.string() + ": " + ec.message());
        }
        return RegionChunks{};
    }
    const auto written = std::filesystem::last_write_time(path, ec);
    const auto size = ec ? 0 : std::filesystem::file_size(path, ec);
    if (ec) return base::fail(base::ErrorKind::Io, path.string() + ": " + ec.message());
    if (RegionChunks hit = find(path, written, size)) return hit;

    // Decoded outside the lock: other regions' loads do not wait for this one.
    auto decoded = voxel_core::read_region_file(path);
    if (!decoded) {
        return base::fail(base::ErrorKind::Corrupt, path.string() + ": " + voxel_core::region_error_message(decoded.error()));
    }
    auto out = std::make_shared<const std::vector<voxel_core::RegionChunk>>(std::move(*decoded));
    keep(Entry{path, written, size, out, 0});
    return out;
}

RegionChunks RegionCache::find(const std::filesystem::path& path, std::filesystem::file_time_type written,
                               std::uintmax_t size) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (e.path == path && e.written == written && e.size == size) {
            e.used = ++clock_;
            return e.chunks;
        }
    }
    return nullptr;
}

void RegionCache::keep(Entry entry) {
    std::lock_guard lock(mutex_);
    entry.used = ++clock_;
    std::erase_if(entries_, [&](const Entry& e) { return e.path == entry.path; });
    if (entries_.size() >= capacity_ && !entries_.empty()) {
        entries_.erase(std::ranges::min_element(entries_, {}, &Entry::used));
    }
    entries_.push_back(std::move(entry));
}

}  // namespace server::world
