#pragma once
// Decoded region files for the load tasks, so that the chunks of one region are not decoded
// once per chunk. An entry is used only while the file on disk keeps its size and write time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "platform/files.hpp"
#include "voxel_core/region.hpp"

namespace server::world {

using RegionChunks = std::shared_ptr<const std::vector<voxel_core::RegionChunk>>;

class RegionCache {
public:
    explicit RegionCache(std::size_t capacity = 16) : capacity_(capacity) {}

    // The file's chunks; null when there is no such file. Safe from any thread.
    base::Result<RegionChunks> chunks(const std::filesystem::path& path);

private:
    struct Entry {
        std::filesystem::path path;
        platform::FileStamp stamp;
        RegionChunks chunks;
        std::uint64_t used = 0;
    };
    RegionChunks find(const std::filesystem::path& path, const platform::FileStamp& stamp);
    void keep(Entry entry);

    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
};

}  // namespace server::world
