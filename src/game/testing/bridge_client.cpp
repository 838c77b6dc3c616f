#include "game/testing/bridge_client.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"

namespace game::testing {

base::Result<EndpointInfo> read_endpoint(const std::filesystem::path& folder) {
    auto doc = base::json::read_json_file(folder / "endpoint.json");
    if (!doc) return std::unexpected(doc.error());
    EndpointInfo info;
    const auto* addr = doc->find("addr");
    const auto* token = doc->find("token");
    if (!addr || !addr->as_string() || !token || !token->as_string()) {
        return base::fail(base::ErrorKind::Corrupt, "endpoint.json lacks addr or token");
    }
    const std::string& text = *addr->as_string();
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.substr(0, colon) != "127.0.0.1") {
        return base::fail(base::ErrorKind::Corrupt, "endpoint.json: not a loopback address: " + text);
    }
    std::uint16_t port = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return base::fail(base::ErrorKind::Corrupt, text);
    info.addr.port = port;
    info.token = *token->as_string();
    info.record = std::move(*doc);
    return info;
}

base::Result<BridgeClient> connect_endpoint(const std::filesystem::path& folder) {
    auto info = read_endpoint(folder);
    if (!info) return std::unexpected(info.error());
    return BridgeClient::connect(info->addr, info->token);
}

base::Result<BridgeClient> BridgeClient::connect(const platform::LoopbackAddr& addr, std::optional<std::string> token) {
    auto stream = platform::TcpStream::connect(addr);
    if (!stream) return std::unexpected(stream.error());
    BridgeClient client(std::move(*stream));
    if (token) {
        if (auto ok = client.send_raw(*token + "\n"); !ok) return std::unexpected(ok.error());
    }
    return client;
}

base::Status BridgeClient::send_raw(std::string_view bytes) { return stream_.send_all(bytes); }

std::optional<std::string> BridgeClient::read_line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto feed = buffer_.find('\n'); feed != std::string::npos) {
            std::string line = buffer_.substr(0, feed);
            buffer_.erase(0, feed + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto ready = stream_.wait_readable(left);
        if (!ready || !*ready) return std::nullopt;
        char chunk[65536];
        auto n = stream_.receive(std::span(reinterpret_cast<std::uint8_t*>(chunk), sizeof chunk));
        if (!n || *n == 0) return std::nullopt;
        buffer_.append(chunk, *n);
    }
}

bool BridgeClient::closed_silently(std::chrono::milliseconds limit) {
    if (!buffer_.empty()) return false;
    auto ready = stream_.wait_readable(limit);
    if (!ready || !*ready) return false;
    std::uint8_t byte = 0;
    auto n = stream_.receive(std::span(&byte, 1));
    return !n || *n == 0;
}

base::Result<base::json::Value> BridgeClient::request(std::string_view method, const base::json::Value& params,
                                                      std::chrono::milliseconds limit) {
    base::json::Value req = base::json::Value::object();
    req.set("id", next_id_++);
    req.set("jsonrpc", "2.0");
    req.set("method", method);
    if (!params.is_null()) req.set("params", params);
    if (auto ok = send_raw(game::devbridge::compact_json(req) + "\n"); !ok) return std::unexpected(ok.error());
    auto line = read_line(limit);
    if (!line)
        return base::fail(base::ErrorKind::Io,
                          fmt::format("no reply to {} within {} s", method,
                                      std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    base::json::Limits limits;
    limits.max_bytes = std::size_t{16} << 20;
    return base::json::parse(*line, limits);
}

base::Result<base::json::Value> BridgeClient::call(std::string_view method, const base::json::Value& params) {
    auto reply = request(method, params);
    if (!reply) return std::unexpected(reply.error());
    if (const auto* result = reply->find("result")) return *result;
    const auto* message = reply->at_pointer("/error/message");
    return base::fail(base::ErrorKind::InvalidArgument,
                      message && message->as_string() ? *message->as_string() : game::devbridge::compact_json(*reply));
}

base::Result<double> timed_request(BridgeClient& client, std::string_view method) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = client.request(method);
    const auto t1 = std::chrono::steady_clock::now();
    if (!reply) return std::unexpected(reply.error());
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

RoundTrips round_trips(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

std::optional<base::json::Value> live_metrics(BridgeClient& client) {
    auto live = client.call("game.metrics", base::json::Value::object());
    if (!live) return std::nullopt;
    const base::json::Value* dump = live->find("dump");
    if (dump == nullptr || !dump->as_string()) return std::move(*live);
    auto file = base::json::read_json_file(*dump->as_string());
    return file ? std::optional<base::json::Value>(std::move(*file)) : std::nullopt;
}

}  // namespace game::testing
