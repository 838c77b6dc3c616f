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
    // From the file system itself: std::filesystem refuses a write time past the year 2262, and
    // a region saved under a clock that far ahead would not load.
    const auto stamp = platform::file_stamp(path);
    if (!stamp) return base::fail(base::ErrorKind::Io, stamp.error().message);
    if (RegionChunks hit = find(path, *stamp)) return hit;

    // Decoded outside the lock: other regions' loads do not wait for this one.
    auto decoded = voxel_core::read_region_file(path);
    if (!decoded) {
        return base::fail(base::ErrorKind::Corrupt, path.string() + ": " + voxel_core::region_error_message(decoded.error()));
    }
    auto out = std::make_shared<const std::vector<voxel_core::RegionChunk>>(std::move(*decoded));
    keep(Entry{path, *stamp, out, 0});
    return out;
}

RegionChunks RegionCache::find(const std::filesystem::path& path, const platform::FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (e.path == path && e.stamp == stamp) {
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
