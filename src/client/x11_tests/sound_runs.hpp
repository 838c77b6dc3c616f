#pragma once
// The sound window tests' shared pieces: SDL's disk driver, which writes the real mix to a file
// as it plays, and the sound log read back as one JSON record a line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"

namespace x11_test {

// The disk driver for every client started while this lives: f32 stereo at 48 kHz, 8 bytes a
// frame, written at the pace a sound card would take it.
class DiskAudio {
public:
    explicit DiskAudio(std::filesystem::path file) : file_(std::move(file)) {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    DiskAudio(const DiskAudio&) = delete;
    DiskAudio& operator=(const DiskAudio&) = delete;
    ~DiskAudio() {
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
    }

    const std::filesystem::path& file() const { return file_; }
    // The seconds of sound the device has taken so far.
    double played_s() const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(file_, ec);
        return ec ? 0.0 : static_cast<double>(n) / (48000.0 * 8.0);
    }
    // Waits until the device has taken `s` seconds in all; false at the deadline.
    bool played_until(double s, std::chrono::seconds limit) const {
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (played_s() >= s) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return played_s() >= s;
    }

private:
    std::filesystem::path file_;
};

// The sound log a client wrote at its exit, a record a line (the closing "meta" one included);
// empty when there is none, with the failure reported.
inline std::vector<nlohmann::json> read_sound_log(const std::filesystem::path& path) {
    const std::string text = platform::read_file(path, 1 << 28).value_or("");
    EXPECT_FALSE(text.empty()) << "no sound log at " << path;
    std::vector<nlohmann::json> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (end > from) out.push_back(nlohmann::json::parse(text.substr(from, end - from)));
        from = end + 1;
    }
    return out;
}

}  // namespace x11_test
