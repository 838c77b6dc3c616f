#pragma once
// The error record of developer methods and the parameter checks they share.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "game/devbridge/identity.hpp"

namespace game::devbridge {

inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t REFUSED = -32000;

struct BridgeError {
    std::int32_t code = REFUSED;
    std::string message;
    friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

using MethodResult = std::expected<base::json::Value, BridgeError>;

inline std::unexpected<BridgeError> refuse(std::int32_t code, std::string message) {
    return std::unexpected(BridgeError{code, std::move(message)});
}

// {"code", "message"}, as replies and receipts carry an error.
base::json::Value error_json(const BridgeError& error);

// Compact JSON with every object's members in byte order of their keys, at every level.
std::string compact_json(const base::json::Value& value);

// The members of an accepted params object; null params read as an empty object.
class Params {
public:
    explicit Params(const base::json::Value* object) : object_(object) {}
    const base::json::Value* find(std::string_view key) const { return object_ ? object_->find(key) : nullptr; }
    bool has(std::string_view key) const { return find(key) != nullptr; }

private:
    const base::json::Value* object_;
};

using Allowed = std::initializer_list<std::string_view>;

// Null or an object whose members are all allowed (the first stranger in key order is named).
std::expected<Params, BridgeError> require_params_object(const base::json::Value& params, Allowed allowed);
// A string of 1 to 128 bytes.
std::expected<std::string, BridgeError> read_text_param(const Params& params, std::string_view name);
// Absent: none. Any JSON number whose single-precision value is finite.
std::expected<std::optional<float>, BridgeError> read_param(const Params& params, std::string_view name,
                                                             std::string_view unit);
// The request's statement of the run it was made for; `expect` null when the request has none.
std::expected<void, BridgeError> check_expect_block(const BridgeIdentity& identity, const base::json::Value* expect);

// A non-negative JSON integer (never a float), if the value is one.
std::optional<std::uint64_t> json_u64(const base::json::Value* value);

}  // namespace game::devbridge
