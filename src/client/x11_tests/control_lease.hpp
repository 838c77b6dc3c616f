#pragma once
// The control lease a window test takes on its client's agent bridge to hide the HUD and run
// methods under it. A lease lasts 30 s at most: `renew_if_due` renews it every 10 s and takes it
// again should it lapse all the same (a frame of a loaded client can outlast the renewal), either
// from the test's own waits or, after `hold`, from a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "game/devbridge/identity.hpp"
#include "game/devbridge/params.hpp"
#include "game/testing/bridge_client.hpp"

namespace x11_test {

class ControlLease {
public:
    // `result` is the viewer's own bridge call, which reports a reply without a result; `who`
    // names the viewer in messages (empty for a test's only one); `peer_run` is the run id the
    // lease is reserved for.
    using Call = std::function<base::json::Value(std::string_view, const std::string&)>;
    ControlLease(std::filesystem::path bridge, std::string peer_run, std::string who, Call result)
        : bridge_(std::move(bridge)), peer_run_(std::move(peer_run)), who_(who.empty() ? who : who + ": "), result_(std::move(result)) {}
    ~ControlLease() { stop(); }
    ControlLease(const ControlLease&) = delete;
    ControlLease& operator=(const ControlLease&) = delete;

    // Takes the lease and hides the HUD under it; the bridge's run id is read from its endpoint
    // file the first time.
    bool take() {
        if (expect_.empty()) {
            const auto info = game::testing::read_endpoint(bridge_);
            const auto* record = info ? info->record.find("bridge") : nullptr;
            const auto* id = record ? record->find("run_id") : nullptr;
            EXPECT_TRUE(id && id->as_string()) << who_ << "the agent bridge's run id";
            if (!id || !id->as_string()) return false;
            run_id_ = *id->as_string();
            expect_ = fmt::format(R"({{"api_version":1,"run_id":"{}","world_generation":1}})", run_id_);
        }
        {
            std::lock_guard lock(leasing_);
            // A reservation lapses 5 s after it is made unless activated, and a loaded client
            // busy loading can take longer than that to read the activation: a lapsed one is
            // reserved again.
            const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
            for (;;) {
                const base::json::Value reserved = result_("bridge.control", fmt::format(
                    R"({{"op":"reserve","owner":"agent","expect":{},"peer":{{"pairing_id":"{}","run_id":"{}"}}}})", expect_, run_id_, peer_run_));
                const auto* token = reserved.find("token");
                EXPECT_TRUE(token && token->as_string()) << who_ << "the control lease";
                if (!token || !token->as_string()) return false;
                lease_ = *token->as_string();
                sequence_ = 1;
                const base::json::Value active = agent_request(
                    bridge_, "bridge.control", fmt::format(R"({{"op":"activate","expect":{},"token":"{}","ttl_ms":30000}})", expect_, lease_));
                if (active.find("result")) break;
                if (!reservation_lapsed(active) || std::chrono::steady_clock::now() >= give_up) {
                    ADD_FAILURE() << who_ << "the control lease's activation: " << game::devbridge::compact_json(active);
                    return false;
                }
            }
            renewed_ = std::chrono::steady_clock::now();
        }
        const base::json::Value hud = execute("view.hud", R"({"hidden":true})");
        return hud.find("handler_ok") && *hud.find("handler_ok") == base::json::Value(true);
    }
    // Takes the lease and keeps it on a thread of its own until `stop`.
    bool hold() {
        if (!take()) return false;
        keep();
        return true;
    }
    // Joins the keeper; the owner calls it before its client goes away.
    void stop() {
        stopping_ = true;
        if (keeper_.joinable()) keeper_.join();
    }
    void renew_if_due() {
        std::string token;
        {
            std::lock_guard lock(leasing_);
            if (lease_.empty() || std::chrono::steady_clock::now() - renewed_ < std::chrono::seconds(10)) return;
            renewed_ = std::chrono::steady_clock::now();
            token = lease_;
        }
        const base::json::Value r =
            agent_request(bridge_, "bridge.control", fmt::format(R"({{"op":"renew","expect":{},"token":"{}","ttl_ms":30000}})", expect_, token));
        if (!r.find("result")) (void)take();
    }
    // A method run under the lease; a handler that did not succeed is a failure.
    base::json::Value execute(std::string_view method, const std::string& params) {
        std::lock_guard lock(leasing_);
        const base::json::Value r = result_("bridge.control", fmt::format(
            R"({{"op":"execute","expect":{},"token":"{}","sequence":{},"request_id":"{}{}","method":"{}","params":{},"expires_unix_ms":{}}})",
            expect_, lease_, sequence_, method, sequence_, method, params, game::devbridge::unix_ms_now() + 20000));
        ++sequence_;
        const bool ok = r.find("handler_ok") && *r.find("handler_ok") == base::json::Value(true);
        EXPECT_TRUE(ok) << who_ << method << " " << params << ": " << game::devbridge::compact_json(r);
        return r;
    }

private:
    void keep() {
        keeper_ = std::thread([this] {
            while (!stopping_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                renew_if_due();
            }
        });
    }

    const std::filesystem::path bridge_;
    const std::string peer_run_, who_;
    const Call result_;
    std::string run_id_, expect_, lease_;
    std::uint64_t sequence_ = 1;
    std::chrono::steady_clock::time_point renewed_;
    std::mutex leasing_;
    std::thread keeper_;
    std::atomic<bool> stopping_ = false;
};

}  // namespace x11_test
