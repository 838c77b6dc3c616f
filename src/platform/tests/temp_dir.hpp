/*
 * A TempDir makes its folder when built and removes the whole tree when destroyed, so files
 * written into it with put go with it.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fd.hpp"

namespace platform_test {

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::path(testing::TempDir()) / "tzn-platform-XXXXXX").string();
        // mkdtemp writes the unique ending over the X letters in templ itself, so templ names the
        // folder afterwards.
        if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
    auto text = platform::read_file(p);
    // The error becomes the text, so a failed comparison shows why reading failed.
    return text ? *text : std::string("<unreadable: ") + text.error().message + ">";
}

inline void put(const std::filesystem::path& p, const std::string& content) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

}  // namespace platform_test
