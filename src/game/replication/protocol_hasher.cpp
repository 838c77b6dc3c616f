/*
 * Feeds each entry as bytes into one streaming XXH3 state, so the digest depends on the order of
 * the calls as well as on their values. Integers are split low byte first by hand, which makes the
 * stream independent of the host's byte order.
 */
#include "game/replication/protocol_hasher.hpp"

#include <xxhash.h>

namespace game::replication {

struct ProtocolHasher::State {
    XXH3_state_t* xxh = nullptr;
    State() : xxh(XXH3_createState()) { XXH3_64bits_reset(xxh); }
    ~State() { XXH3_freeState(xxh); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

ProtocolHasher::ProtocolHasher() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
ProtocolHasher::~ProtocolHasher() = default;
ProtocolHasher::ProtocolHasher(ProtocolHasher&&) noexcept = default;
ProtocolHasher& ProtocolHasher::operator=(ProtocolHasher&&) noexcept = default;

// The copy gets a state of its own, so appending to one hasher leaves the other's digest alone.
ProtocolHasher::ProtocolHasher(const ProtocolHasher& other) : state_(std::make_unique<State>()) {
    XXH3_copyState(state_->xxh, other.state_->xxh);
}

void ProtocolHasher::bytes(std::span<const std::uint8_t> b) {
    if (!b.empty()) XXH3_64bits_update(state_->xxh, b.data(), b.size());
}

void ProtocolHasher::tagged(std::uint8_t tag, std::string_view text) {
    bytes(std::span(&tag, 1));
    string(text);
}

void ProtocolHasher::rule(std::uint64_t priority, std::string_view rule_name) {
    const std::uint8_t tag = 0x00;
    bytes(std::span(&tag, 1));
    u64(priority);
    string(rule_name);
}

void ProtocolHasher::client_message(std::string_view type_path) { tagged(0x02, type_path); }
void ProtocolHasher::server_message(std::string_view type_path) { tagged(0x04, type_path); }
void ProtocolHasher::independent(std::string_view type_path) { tagged(0x06, type_path); }

void ProtocolHasher::channel_kind(std::uint8_t kind) { bytes(std::span(&kind, 1)); }

void ProtocolHasher::u32(std::uint32_t v) {
    // 0x01020304 enters the stream as 04 03 02 01.
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b);
}

void ProtocolHasher::u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b);
}

void ProtocolHasher::flag(bool v) {
    const std::uint8_t b = v ? 1 : 0;
    bytes(std::span(&b, 1));
}

void ProtocolHasher::string(std::string_view s) {
    bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    // The end byte keeps neighbouring strings apart: "ab" then "c" hashes differently from "a"
    // then "bc". 0xFF does not occur in valid UTF-8.
    const std::uint8_t end = 0xFF;
    bytes(std::span(&end, 1));
}

void ProtocolHasher::triple(const std::array<std::uint32_t, 3>& v) {
    // The count goes in as a u64, so a triple adds 8 + 12 = 20 bytes.
    count(3);
    for (std::uint32_t x : v) u32(x);
}

std::uint64_t ProtocolHasher::digest() const { return XXH3_64bits_digest(state_->xxh); }

}  // namespace game::replication
