#pragma once
// Where a generator run writes: one folder, files by their path below it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace tools::asset_gen {

class Output {
public:
    explicit Output(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // Writes `bytes` at `relative` below the root, making its folders. Safe to
    // call from several threads for different files.
    base::Status write(std::string_view relative, std::span<const std::uint8_t> bytes) const;
    base::Status write_text(std::string_view relative, std::string_view text) const;

private:
    std::filesystem::path root_;
};

}  // namespace tools::asset_gen
