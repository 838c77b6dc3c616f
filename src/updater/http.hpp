#pragma once
// One GET over libcurl with the updater's rules: TLS verified, http and https only, no
// redirect followed, one time limit for the whole request, a stall limit, and only https or loopback http
// answers trusted. The body streams to a sink, so no body is held whole unless asked.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace updater {

inline constexpr std::string_view USER_AGENT = "terravell-zint-updater/0.1.0";

// Takes the next piece of the body; a failure stops the transfer and is the request's result.
using BodySink = std::function<base::Status(std::string_view piece)>;

// `label` ("feed" or "package") begins every message the request itself makes: "{label}:
// answered 302 Found", "{label}: untrusted URL {url}". Transport failures and 4xx/5xx answers
// fail with the HTTP client's text.
// A transfer that receives nothing for `stall` fails then, whatever time its limit leaves: a
// package's limit grows with its size to hours, and a dead server must not hold the card that long.
inline constexpr std::chrono::seconds STALL_LIMIT{30};
base::Status http_get(std::string_view label, const std::string& url, std::chrono::milliseconds limit,
                      const BodySink& body, std::chrono::seconds stall = STALL_LIMIT);

// "200 OK", "302 Found", "299 <unknown status code>".
std::string status_line(long code);
// https, or http on a loopback host.
bool trusted_url(std::string_view url);

}  // namespace updater
