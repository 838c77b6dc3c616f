#include "platform/asset_root.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace platform_asset_root_test {

namespace {

namespace fs = std::filesystem;
using platform_test::TempDir;

TEST(AssetRoot, VariableThenBesideProgramThenWorkingFolder) {
    TempDir dir;
    const fs::path program = dir / "bin/client";
    fs::create_directories(dir / "bin");
    const base::Result<fs::path> known = program;
    const base::Result<fs::path> unknown = base::fail(base::ErrorKind::Io, "no /proc");
    const fs::path cwd_assets = fs::absolute("assets").lexically_normal();

    // No folder beside the program yet: still that one, even with another in the working folder
    // (a copy moved without its assets must not take up another build's).
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir / "work/assets");
    fs::current_path(dir / "work");
    const fs::path work = fs::current_path();
    const fs::path missing_root = platform::asset_root_from(std::nullopt, known);
    const fs::path unknown_root = platform::asset_root_from(std::nullopt, unknown);
    fs::current_path(cwd);
    EXPECT_EQ(missing_root, dir / "bin/assets");
    // Only a program whose path is unknown looks in the working folder.
    EXPECT_EQ(unknown_root, work / "assets");
    fs::create_directories(dir / "bin/assets");
    EXPECT_EQ(platform::asset_root_from(std::nullopt, known), dir / "bin/assets");
    EXPECT_EQ(platform::asset_root_from(std::nullopt, unknown), cwd_assets);

    // The variable wins, and a relative value is made absolute.
    EXPECT_EQ(platform::asset_root_from(std::string((dir / "elsewhere").string()), known),
              dir / "elsewhere");
    EXPECT_EQ(platform::asset_root_from(std::string("rel/root"), known),
              fs::absolute("rel/root").lexically_normal());
    // Empty or not UTF-8: ignored.
    EXPECT_EQ(platform::asset_root_from(std::string(), known), dir / "bin/assets");
    EXPECT_EQ(platform::asset_root_from(std::string("bad\xff"), known), dir / "bin/assets");
}

}  // namespace

}  // namespace platform_asset_root_test
