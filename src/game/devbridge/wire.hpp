#pragma once
// The bridge's line protocol: bounded request lines, the request they hold, and reply lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "game/devbridge/params.hpp"

namespace game::devbridge {

inline constexpr std::size_t MAX_LINE_BYTES = 1048576;  // before the line feed
inline constexpr std::size_t READ_BUFFER_BYTES = 8192;
inline constexpr std::size_t INLINE_RESULT_BYTES = 8192;
inline constexpr std::size_t MAX_NESTING = 128;
inline constexpr std::chrono::milliseconds LINE_TIME_LIMIT{5000};
inline constexpr std::chrono::milliseconds MANAGED_WAIT{5000};

using Clock = std::chrono::steady_clock;

// Where a line reader takes its bytes: at most buffer.size() bytes, waiting no later than
// `deadline`; 0 at the end of the stream; an error for a failure or a deadline passed.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual base::Result<std::size_t> read(std::span<std::uint8_t> buffer, Clock::time_point deadline) = 0;
};

// Lines of at most MAX_LINE_BYTES before their line feed, read through an 8192-byte buffer.
class LineReader {
public:
    explicit LineReader(ByteSource& source) : source_(source), buffer_(READ_BUFFER_BYTES) {}
    // The next line without its line feed and a carriage return before it. False at the end of
    // the stream, on an error, past the deadline, or for a line over the limit.
    bool read_line(std::string& line, Clock::time_point deadline);

private:
    ByteSource& source_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The JSON-RPC 2.0 answers to a line that is not a request.
inline constexpr std::int32_t PARSE_ERROR = -32700;      // not one JSON value
inline constexpr std::int32_t INVALID_REQUEST = -32600;  // JSON, but not a request object

struct Request {
    base::json::Value id;
    bool notification = false;  // no "id": the call runs and nothing is sent back
    std::string method;
    base::json::Value params;
};

struct BadRequest {
    BridgeError error;
    base::json::Value id;  // the request's id when it could be read, else null
};

// One JSON-RPC 2.0 request object, or the error object a line that is anything else is answered with.
std::expected<Request, BadRequest> parse_request(std::string_view line);

// How long a managed endpoint's call may wait for the main thread: "expires_unix_ms" of the
// params minus `now_unix_ms`, within 0..5000 ms; 5000 ms without it.
std::chrono::milliseconds managed_wait(const base::json::Value& params, std::uint64_t now_unix_ms);

// The reply line, line feed included.
std::string reply_line(const base::json::Value& id, const MethodResult& reply);

// Endpoint names: non-empty, not beginning with ".", of ASCII letters, digits, '-', '_' and '.'.
bool valid_endpoint_name(std::string_view name);
// "devtools name \"<name>\": use letters, digits, '-', '_' and '.'", the name escaped.
std::string invalid_name_message(std::string_view name);

}  // namespace game::devbridge
