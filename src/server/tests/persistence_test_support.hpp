#pragma once
// Temporary world folders and a capture of log lines for the persistence tests.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace server::persistence::testing {

class TempFolder {
public:
    // Named after the test; removed once it passes, kept after a failure.
    TempFolder() : path_(test_scratch::test_folder(TZN_TEST_SCRATCH)) {}
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    const base::Status written = platform::atomic_write(path, text, platform::Durability::Fast);
    ASSERT_TRUE(written) << path << ": " << written.error().message;
}

inline std::string read_text(const std::filesystem::path& path) { return platform::read_file(path).value_or(""); }

// Collects "target: message" for warn and error lines while alive.
class LogCapture {
public:
    LogCapture() {
        engine::log::set_count_hook([this](engine::log::Level level, std::string_view target, std::string_view msg) {
            if (level < engine::log::Level::Warn) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(target) + ": " + std::string(msg));
        });
    }
    ~LogCapture() { engine::log::set_count_hook({}); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace server::persistence::testing
