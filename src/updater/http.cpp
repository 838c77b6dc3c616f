#include "updater/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>

#include "updater/install_source.hpp"

namespace updater {
namespace {

struct Transfer {
    std::string_view label;
    const BodySink* body = nullptr;
    CURL* curl = nullptr;
    bool checked = false;
    std::optional<base::Error> stopped;  // why the write callback ended the transfer
};

base::Status check_answer(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299)
        return base::fail(base::ErrorKind::Unsupported, fmt::format("{}: answered {}", t.label, status_line(code)));
    char* effective = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string url = effective ? effective : "";
    if (!trusted_url(url)) return base::fail(base::ErrorKind::Corrupt, fmt::format("{}: untrusted URL {}", t.label, url));
    return {};
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.checked) {
        t.checked = true;
        if (auto s = check_answer(t); !s) {
            t.stopped = s.error();
            return 0;
        }
    }
    if (auto s = (*t.body)(std::string_view(data, n)); !s) {
        t.stopped = s.error();
        return 0;
    }
    return n;
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string status_line(long code) {
    static constexpr std::pair<long, std::string_view> reasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}};
    for (const auto& [c, text] : reasons)
        if (c == code) return fmt::format("{} {}", code, text);
    return fmt::format("{} <unknown status code>", code);
}

bool trusted_url(std::string_view url) {
    if (auto rest = strip_source_prefix(url, "https://")) return true;
    auto rest = strip_source_prefix(url, "http://");
    if (!rest) return false;
    const std::string_view authority = rest->substr(0, rest->find('/'));
    std::string_view host = authority;
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) host = authority.substr(0, colon);
    return is_loopback_host(host);
}

base::Status http_get(std::string_view label, const std::string& url, std::chrono::milliseconds limit,
                      const BodySink& body, std::chrono::seconds stall) {
    init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return base::fail(base::ErrorKind::Internal, fmt::format("{}: cannot start the HTTP client", label));
    Transfer t{label, &body, curl.get(), false, std::nullopt};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    if (t.stopped) return std::unexpected(*t.stopped);
    if (rc != CURLE_OK) {
        const std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return base::fail(base::ErrorKind::Io, fmt::format("{}: {}", label, text));
    }
    if (!t.checked) return check_answer(t);
    return {};
}

}  // namespace updater
