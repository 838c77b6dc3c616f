#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the release source's tests: fixed answers by path,
// one connection at a time, each closed after its answer. Stopped when it goes out of scope.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tcp.hpp"

namespace updater::test_support {

struct Answer {
    std::string status = "200 OK";
    std::string body;
    std::string headers;           // extra lines, each ending in "\r\n"
    std::optional<std::size_t> length;  // the Content-Length sent, when not the body's
    bool hold = false;                  // keep the connection open, silent, until the server stops
};

class TinyHttp {
public:
    TinyHttp() {
        auto l = platform::TcpListener::bind_loopback();
        if (!l) throw std::runtime_error(l.error().message);
        listener_ = std::move(*l);
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttp() {
        stop_ = true;
        listener_.shutdown();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_.local().port); }
    void set(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }

private:
    void serve() {
        while (!stop_) {
            auto s = listener_.accept();
            if (!s) return;
            (void)s->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
            std::string request;
            std::uint8_t buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                auto n = s->receive(buf);
                if (!n || *n == 0) break;
                request.append(reinterpret_cast<const char*>(buf), *n);
            }
            const std::size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
            const std::string path = sp1 == std::string::npos || sp2 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
            Answer a{"404 Not Found", "missing", "", std::nullopt, false};
            {
                std::lock_guard lock(mutex_);
                ++counts_[path];
                if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
            }
            const std::string head = "HTTP/1.1 " + a.status + "\r\nContent-Length: " + std::to_string(a.length.value_or(a.body.size())) +
                                     "\r\nConnection: close\r\n" + a.headers + "\r\n";
            (void)s->send_all(head + a.body);  // a client that hung up early is its own test's business
            while (a.hold && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s->shutdown();
        }
    }

    platform::TcpListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> counts_;
};

}  // namespace updater::test_support
