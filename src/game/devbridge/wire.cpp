/*
 * Splits a connection's bytes into lines, turns a line into a JSON-RPC 2.0 request and formats the
 * reply as one line. parse_request gives either a Request or a BadRequest that carries the id to
 * echo, and reply_line takes that id and the outcome. LineReader keeps unread bytes between calls,
 * so one reader has to serve a connection throughout; the other functions hold no state.
 */
#include "game/devbridge/wire.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/reader.hpp"

namespace game::devbridge {

// Bytes after the line feed stay between begin_ and end_ for the next call, so requests sent
// together are not lost. False covers the end of the stream, a failed read and a line that is too
// long; `line` may then hold a part of one.
bool LineReader::read_line(std::string& line, Clock::time_point deadline) {
    line.clear();
    bool any = false;
    for (;;) {
        const auto* first = buffer_.data() + begin_;
        const auto* last = buffer_.data() + end_;
        const auto* feed = std::find(first, last, std::uint8_t{'\n'});
        const std::size_t take = static_cast<std::size_t>((feed == last ? last : feed + 1) - first);
        // The line feed counts toward the read limit of MAX_LINE_BYTES + 1.
        if (line.size() + take > MAX_LINE_BYTES + 1) return false;
        line.append(reinterpret_cast<const char*>(first), take);
        begin_ += take;
        any = any || take > 0;
        if (feed != last) break;
        begin_ = end_ = 0;
        // Every read gets the same absolute deadline, so bytes that trickle in do not extend the
        // time for a line.
        auto n = source_.read(buffer_, deadline);
        if (!n) return false;
        // The end of the stream also ends a last line that has no line feed, provided it had at
        // least one byte.
        if (*n == 0) {
            if (!any) return false;
            break;
        }
        end_ = *n;
    }
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // A last line of MAX_LINE_BYTES + 1 bytes without a line feed passes the limit in the loop,
    // and this test refuses it.
    return line.size() <= MAX_LINE_BYTES;
}

std::expected<Request, BadRequest> parse_request(std::string_view line) {
    base::json::Limits limits;
    limits.max_bytes = MAX_LINE_BYTES;
    limits.max_depth = MAX_NESTING;
    auto doc = base::json::parse(line, limits);
    if (!doc) return std::unexpected(BadRequest{{PARSE_ERROR, "Parse error"}, nullptr});
    // Built early with a null id, then given the request's id once that is read, so the later
    // refusals can be matched to their request.
    BadRequest invalid{{INVALID_REQUEST, "Invalid Request"}, nullptr};
    if (!doc->is_object()) return std::unexpected(std::move(invalid));
    // Echoed only when it is an id JSON-RPC allows.
    const auto* id = doc->find("id");
    if (id && (id->is_null() || id->is_string() || id->is_number())) invalid.id = *id;
    const auto* version = doc->find("jsonrpc");
    if (!version || !version->as_string() || *version->as_string() != "2.0") return std::unexpected(std::move(invalid));
    const auto* method = doc->find("method");
    if (!method || !method->as_string()) return std::unexpected(std::move(invalid));
    Request r;
    r.method = *method->as_string();
    // Only a missing id makes a notification; an explicit "id": null is still a request.
    r.notification = id == nullptr;
    if (id) r.id = *id;
    if (auto* params = doc->find("params")) r.params = std::move(*params);
    return r;
}

// An "expires_unix_ms" that is missing, negative or a float gives the full wait. The comparison
// comes before the subtraction because unsigned values would wrap for a time already past. An
// expiry 250 ms ahead gives 250 ms, unless MANAGED_WAIT is shorter.
std::chrono::milliseconds managed_wait(const base::json::Value& params, std::uint64_t now_unix_ms) {
    const auto expires = json_u64(params.find("expires_unix_ms"));
    if (!expires) return MANAGED_WAIT;
    if (*expires <= now_unix_ms) return std::chrono::milliseconds(0);
    const std::uint64_t left = *expires - now_unix_ms;
    return std::chrono::milliseconds(std::min<std::uint64_t>(left, MANAGED_WAIT.count()));
}

std::string reply_line(const base::json::Value& id, const MethodResult& reply) {
    base::json::Value v = base::json::Value::object();
    v.set("id", id);
    v.set("jsonrpc", "2.0");
    if (reply) {
        v.set("result", *reply);
    } else {
        v.set("error", error_json(reply.error()));
    }
    // Compact JSON writes a line feed inside a string as an escape, so the one added below is the
    // only one and marks the end of the reply.
    std::string text = compact_json(v);
    text += '\n';
    return text;
}

// The name becomes a folder under the base path, so slashes are out, and refusing a leading dot
// rules out "." and "..". A dot further on is fine, as in "a.b".
bool valid_endpoint_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

std::string invalid_name_message(std::string_view name) {
    std::string quoted = "\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            quoted += fmt::format("\\u{{{:x}}}", c);
        } else {
            quoted += static_cast<char>(c);
        }
    }
    quoted += '"';
    return "devtools name " + quoted + ": use letters, digits, '-', '_' and '.'";
}

}  // namespace game::devbridge
