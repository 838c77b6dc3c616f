#pragma once
// The 64-bit protocol hash: XXH3 (seed 0) over one byte stream to which every registration, and
// then the program, appends its entry. Both ends build it the same way; the server compares.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace game::replication {

class ProtocolHasher {
public:
    ProtocolHasher();
    ~ProtocolHasher();
    ProtocolHasher(ProtocolHasher&&) noexcept;
    ProtocolHasher& operator=(ProtocolHasher&&) noexcept;
    ProtocolHasher(const ProtocolHasher& other);
    ProtocolHasher& operator=(const ProtocolHasher&) = delete;

    // Registration entries.
    void rule(std::uint64_t priority, std::string_view rule_name);
    void client_message(std::string_view type_path);
    void server_message(std::string_view type_path);
    void independent(std::string_view type_path);
    // The kind of the channel a message registration created: one byte after the message's
    // entry, so that two builds that disagree on a channel's reliability differ.
    void channel_kind(std::uint8_t kind);

    // Program values.
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void count(std::size_t n) { u64(static_cast<std::uint64_t>(n)); }
    void flag(bool v);
    void string(std::string_view s);
    void triple(const std::array<std::uint32_t, 3>& v);

    void bytes(std::span<const std::uint8_t> b);

    // The digest of what was appended so far; appending may go on.
    std::uint64_t digest() const;

private:
    void tagged(std::uint8_t tag, std::string_view text);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace game::replication
