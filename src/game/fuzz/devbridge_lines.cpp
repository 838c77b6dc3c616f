// The bridge's wire decoder: bytes split into bounded lines, each parsed as a request, its
// deadline taken and a reply written for it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "game/devbridge/wire.hpp"

namespace {

class MemorySource final : public game::devbridge::ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    base::Result<std::size_t> read(std::span<std::uint8_t> buffer, game::devbridge::Clock::time_point) override {
        // Short reads of varying size, as a socket gives them.
        const std::size_t n = std::min({buffer.size(), size_ - at_, std::size_t{1} + (at_ % 97)});
        if (n > 0) std::memcpy(buffer.data(), data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySource source(data, size);
    game::devbridge::LineReader reader(source);
    std::string line;
    const auto far = game::devbridge::Clock::now() + std::chrono::hours(1);
    while (reader.read_line(line, far)) {
        if (line.size() > game::devbridge::MAX_LINE_BYTES) __builtin_trap();
        auto request = game::devbridge::parse_request(line);
        if (!request) {
            static_cast<void>(game::devbridge::reply_line(request.error().id, std::unexpected(request.error().error)));
            continue;
        }
        static_cast<void>(game::devbridge::managed_wait(request->params, 1'700'000'000'000));
        static_cast<void>(game::devbridge::reply_line(request->id, request->params));
    }
    return 0;
}
