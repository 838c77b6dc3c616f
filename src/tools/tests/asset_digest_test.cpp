#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "platform/fd.hpp"
#include "tools/asset_gen/generate.hpp"
#include "test_paths.hpp"

namespace tools_asset_digest_test {

namespace {

namespace fs = std::filesystem;

// Path below the root -> FNV-1a of the bytes, for every generated file.
std::map<std::string, std::uint64_t> digest(const fs::path& root) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).string();
        auto bytes = platform::read_file(e.path(), std::size_t{64} << 20);
        EXPECT_TRUE(bytes.has_value()) << rel;
        out[rel] = bytes ? base::fnv1a64(*bytes) : 0;
    }
    return out;
}

// Two runs on different worker counts give the same bytes, and so does the
// build that laid out the shared root (another compiler in the clang build).
TEST(AssetDigest, TwoRunsAndTheSharedRootAreByteIdentical) {
    const fs::path scratch = fs::path(TZN_TEST_SCRATCH) / "asset-digest";
    fs::remove_all(scratch);
    std::map<std::string, std::uint64_t> runs[2];
    constexpr std::size_t WORKERS[2] = {2, 5};
    for (int i = 0; i < 2; ++i) {
        const fs::path out = scratch / std::to_string(i);
        auto times = tools::asset_gen::generate(tools::asset_gen::Output(out), {}, WORKERS[i]);
        ASSERT_TRUE(times.has_value()) << times.error().message;
        runs[i] = digest(out);
    }
    EXPECT_EQ(runs[0].size(), 575u);
    EXPECT_TRUE(runs[0] == runs[1]);
    for (const auto& [rel, h] : runs[0]) {
        EXPECT_EQ(runs[1][rel], h) << rel << " differs between two runs";
    }
    const auto shared = digest(TZN_ASSET_ROOT_DIR);
    for (const auto& [rel, h] : runs[0]) {
        const auto it = shared.find(rel);
        ASSERT_NE(it, shared.end()) << rel << " is not in the shared root";
        EXPECT_EQ(it->second, h) << rel << " differs from the shared root";
    }
    fs::remove_all(scratch);
}

}  // namespace

}  // namespace tools_asset_digest_test
