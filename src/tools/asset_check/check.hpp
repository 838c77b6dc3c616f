#pragma once
// The asset check: walks every file the game names under an asset root and
// opens it with the reader the client uses (TurboJPEG, libpng, tinygltf,
// libsndfile, FreeType), listing every file that is missing or refused.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tools::asset_check {

struct Problem {
    std::string path;  // relative to the root
    std::string what;
};

struct CheckReport {
    std::vector<Problem> problems;
    std::uint64_t files = 0;  // files opened and accepted
};

// A root that is not a folder gives the one problem "no such folder" or "not a folder", its
// path the root as given.
CheckReport check_asset_root(const std::filesystem::path& root);

// The parts, each adding to one report.
void check_blocks(const std::filesystem::path& root, CheckReport& report);
void check_models(const std::filesystem::path& root, CheckReport& report);
void check_sounds(const std::filesystem::path& root, CheckReport& report);
void check_music(const std::filesystem::path& root, CheckReport& report);
void check_fonts(const std::filesystem::path& root, CheckReport& report);
void check_ui(const std::filesystem::path& root, CheckReport& report);

}  // namespace tools::asset_check
