#pragma once
// Whole-file and exact-size reads for the material files, with the I/O
// error's text as the failure.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/materials/asset_limits.hpp"

namespace client::materials {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads exactly `out.size()` bytes; stdio retries interrupted reads itself.
std::expected<void, std::string> read_exact(std::FILE* f, std::span<std::uint8_t> out);

// Opens a file and reports its size.
std::expected<std::pair<File, std::uint64_t>, std::string> open_sized(const std::filesystem::path& path);

// Refuses files above max_bytes before allocating for them.
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes = BLOCK_SOURCE_MAX_BYTES);

}  // namespace client::materials
