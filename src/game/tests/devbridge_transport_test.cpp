// The bridge's transport as a developer tool meets it: the endpoint file, the token, the line
// rules, large results, a stalled main thread and peers that misbehave.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/endpoint.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/fd.hpp"
#include "platform/tests/temp_dir.hpp"

namespace game_devbridge_transport_test {

namespace {

namespace db = game::devbridge;
using base::json::Value;
using game::testing::BridgeClient;
using namespace std::chrono_literals;

// Stands in for the main thread: answers a call with {"n": N} with a string of N characters
// and any other with its params, until stopped.
class Pump {
public:
    // The thread starts inside the initializer and polls `take_pending_call`, sleeping 1 ms
    // whenever nothing waits. It holds `ep` by reference, so the endpoint must outlive the pump;
    // the tests declare the pump after the endpoint, which destroys it first.
    explicit Pump(db::BridgeEndpoint& ep) : thread_([this, &ep] {
        while (!stop_) {
            auto call = ep.take_pending_call();
            if (!call) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            // Counted before the reply is sent, so a test that has read its reply already finds
            // that call in `taken()`.
            ++taken_;
            if (call->params.find("n")) {
                // An `n` that is not an unsigned integer counts as 0 and is answered with an empty
                // string.
                const auto n = call->params.find("n")->as_u64().value_or(0);
                call->reply.send(Value(std::string(n, 'x')));
            } else {
                call->reply.send(call->params);
            }
        }
    }) {}
    // The thread sees the flag at its next turn, after at most the call in hand or one sleep, and
    // the join keeps it from touching members that are being destroyed.
    ~Pump() {
        stop_ = true;
        thread_.join();
    }
    int taken() const { return taken_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> taken_{0};
    // Declared last because members are initialised in declaration order, and the new thread reads
    // `stop_` and may raise `taken_` at once.
    std::thread thread_;
};

// A started endpoint in a temporary folder of its own. `ep` is declared after `dir`, so it is
// destroyed while the folder object still exists.
struct Endpoint {
    platform_test::TempDir dir;
    std::unique_ptr<db::BridgeEndpoint> ep;

    // gtest's fatal assertions cannot be used in a constructor, so a failed start is recorded and
    // `ep` stays null. Each test therefore asserts `e.ep` before it uses it.
    explicit Endpoint(std::string_view kind = "server", db::ServeLimits limits = {}) {
        auto started = db::start_dev_bridge(dir.path() / "target" / "devtool", "t", kind, limits);
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        ep = std::move(*started);
    }
    // The token is passed on exactly as given, so tests can present a wrong one, or `nullopt` for
    // a connection that sends none.
    BridgeClient client(std::optional<std::string> token) {
        auto c = BridgeClient::connect(ep->addr(), std::move(token));
        EXPECT_TRUE(c.has_value());
        return std::move(*c);
    }
    BridgeClient client() { return client(ep->token()); }
};

// Pastes both arguments in unescaped, so `params` must already be JSON text. The id is fixed at 7,
// which is what expected replies carry, and no newline is added, so callers can pad the line or
// end it as they need.
std::string request_line(std::string_view method, std::string_view params = "{}") {
    return R"({"jsonrpc":"2.0","id":7,"method":")" + std::string(method) + R"(","params":)" + std::string(params) + "}";
}

TEST(DevBridgeTransport, EndpointFileIsPrivateAndOrdered) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    const auto folder = e.dir.path() / "target" / "devtool" / "t";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask leaves out the file type bits that `st_mode` also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "endpoint.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto info = game::testing::read_endpoint(folder);
    ASSERT_TRUE(info.has_value()) << info.error().message;
    const auto* obj = info->record.as_object();
    ASSERT_TRUE(obj);
    // Comparing the keys as a list makes an added, missing or moved key fail, not only a wrong
    // value.
    std::vector<std::string> keys;
    for (const auto& [k, v] : *obj) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"addr", "token", "pid", "kind", "bridge"}));
    std::vector<std::string> bridge_keys;
    for (const auto& [k, v] : *info->record.find("bridge")->as_object()) bridge_keys.push_back(k);
    EXPECT_EQ(bridge_keys, (std::vector<std::string>{"api_version", "run_id", "world_generation", "started_unix_ms",
                                                     "build", "pairing_id"}));
    EXPECT_EQ(info->token, e.ep->token());
    EXPECT_EQ(info->token.size(), 32u);
    EXPECT_EQ(info->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The run id stands in the same record under `bridge`, so the token must be a value of its
    // own.
    EXPECT_NE(info->token, e.ep->identity().run_id);
}

TEST(DevBridgeTransport, NamesAndFoldersAreChecked) {
    platform_test::TempDir dir;
    // Covers the empty name, a leading dot, a path separator, a space and letters outside ASCII.
    // The name accepted at the end shows that a dot is fine further in.
    for (std::string_view bad : {"", ".", ".hidden", "a/b", "a b", "\xc3\xa9t\xc3\xa9"}) {
        auto r = db::start_dev_bridge(dir.path(), bad, "server");
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message, db::invalid_name_message(bad));
    }
    EXPECT_EQ(db::invalid_name_message("a\"b"), R"(devtools name "a\"b": use letters, digits, '-', '_' and '.')");
    // A folder another can write to, or a link to one, is not used.
    std::filesystem::create_directories(dir.path() / "open");
    std::filesystem::permissions(dir.path() / "open", std::filesystem::perms::all);
    EXPECT_FALSE(db::start_dev_bridge(dir.path(), "open", "server").has_value());
    std::filesystem::create_directory_symlink(dir.path() / "open", dir.path() / "link");
    EXPECT_FALSE(db::start_dev_bridge(dir.path(), "link", "server").has_value());
    auto ok = db::start_dev_bridge(dir.path(), "a.b-c_1", "server");
    EXPECT_TRUE(ok.has_value());
}

TEST(DevBridgeTransport, TokenVariants) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    {
        auto c = e.client(e.ep->token() + "\r");  // the client adds "\n": a CRLF token line
        auto reply = c.request("echo", Value(1));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(db::compact_json(*reply), R"({"id":1,"jsonrpc":"2.0","result":1})");
    }
    std::string upper = e.ep->token();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& wrong : {e.ep->token() + " ", upper, "\"" + e.ep->token() + "\"", std::string()}) {
        auto c = e.client(wrong);
        // The request follows the wrong token at once, so a server that ran it in spite of the
        // token would raise the pump's count.
        ASSERT_TRUE(c.send_raw(request_line("echo") + "\n").has_value());
        EXPECT_TRUE(c.closed_silently()) << wrong;
    }
    // The one call is the echo behind the CRLF token line.
    EXPECT_EQ(pump.taken(), 1);
}

TEST(DevBridgeTransport, MalformedLinesGetTheirErrorObjectAndClose) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    // The two replies part the cases: `parse` is for a line that is not one JSON value the reader
    // accepts, `invalid` for good JSON that is no proper request. Two objects on one line are a
    // parse error, and so are 200 nested arrays, though balanced, because of their depth. A string
    // id is echoed even when the method is bad, while an array as id is answered with null.
    const std::string parse = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    const struct {
        std::string line;
        std::string reply;
    } cases[] = {
        {R"({"jsonrpc":2.0,"method":"echo"})", invalid},
        {R"([1,2])", invalid},
        {R"({"jsonrpc":"2.0","method":"echo"}{"jsonrpc":"2.0","method":"echo"})", parse},
        {"", parse},
        {R"({"jsonrpc":"2.0","method":5})", invalid},
        {R"({"jsonrpc":"2.0"})", invalid},
        {"not json", parse},
        {std::string(200, '[') + std::string(200, ']'), parse},
        {R"({"jsonrpc":"2.0","id":"q","method":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":"q","jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":[1],"method":"echo"})", invalid},
    };
    // Each case needs a fresh connection, since the endpoint closes it after the error object.
    for (const auto& c : cases) {
        auto client = e.client();
        ASSERT_TRUE(client.send_raw(c.line + "\n").has_value());
        EXPECT_EQ(client.read_line(), c.reply) << c.line;
        EXPECT_TRUE(client.closed_silently()) << c.line;
    }
    EXPECT_EQ(pump.taken(), 0);
}

TEST(DevBridgeTransport, ANotificationRunsAndIsNotAnswered) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    auto c = e.client();
    ASSERT_TRUE(c.send_raw(R"({"jsonrpc":"2.0","method":"echo","params":1}   )" "\n").has_value());
    ASSERT_TRUE(c.send_raw(R"({"jsonrpc":"2.0","id":null,"method":"echo","params":2})" "\n").has_value());
    // The first line to come back belongs to the second message, so the notification before it
    // produced none. An explicit null id makes a request that is answered, unlike a missing id.
    EXPECT_EQ(c.read_line(), R"({"id":null,"jsonrpc":"2.0","result":2})");
    EXPECT_EQ(pump.taken(), 2);
}

TEST(DevBridgeTransport, IdleConnectionsWithoutTheTokenHoldUpNobody) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    std::vector<BridgeClient> idle;
    // The vector keeps all 300 clients alive, and with them their ends of the connections.
    for (int i = 0; i < 300; ++i) idle.push_back(e.client(std::nullopt));
    // One that has sent half a token line holds nobody up either.
    ASSERT_TRUE(idle.back().send_raw(e.ep->token().substr(0, 10)).has_value());
    const auto start = std::chrono::steady_clock::now();
    auto c = e.client();
    // The wait is far longer than the 3 s allowed below, so a slow reply still arrives and the
    // failure shows how long it took.
    auto reply = c.request("echo", Value(3), 60s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply.has_value()) << "awaited the reply past 300 idle connections";
    EXPECT_EQ(db::compact_json(*reply), R"({"id":1,"jsonrpc":"2.0","result":3})");
    // Well under the 5 s an idle connection may take to send its token, with room for a loaded machine.
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Several callers with the token are served at once.
    auto second = e.client();
    EXPECT_TRUE(second.request("echo", Value(4), 60s).has_value());
    // The first caller is used again after the second was served, which shows that its connection
    // was kept.
    EXPECT_TRUE(c.request("echo", Value(5), 60s).has_value());
    // One peer holds a bounded number waiting: its oldest went to make room for the newer ones.
    EXPECT_TRUE(idle.front().closed_silently(60s)) << "awaited the close of the oldest idle connection";
}

TEST(DevBridgeTransport, ConnectionsPastTheTokenAreBounded) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    std::vector<BridgeClient> served;
    for (int i = 0; i < 16; ++i) {
        served.push_back(e.client());
        // A full round trip before the next connect makes sure this caller is past the token and
        // holds its place, so the seventeenth connection is certain to find 16 served.
        ASSERT_TRUE(served.back().request("echo", Value(i), 60s).has_value()) << "awaited caller " << i;
    }
    auto over = e.client();
    // The refusal comes without any request having been sent, which is why its id is null.
    EXPECT_EQ(over.read_line(60s),
              R"({"error":{"code":-32000,"message":"busy: 16 connections are served"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_TRUE(over.closed_silently(60s));
    // Destroying the client closes its connection, which frees a place only some time later; hence
    // the retries below.
    served.pop_back();
    // Its place is free once its thread has ended.
    std::optional<base::Result<Value>> reply;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto again = e.client();
        reply = again.request("echo", Value(99), 60s);
        // A busy refusal is also a reply with a value, so only one that has a `result` shows that
        // the place was free. A refused connection is closed, so each try opens a new one.
        if (reply->has_value() && (*reply)->find("result")) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(reply && reply->has_value() && (*reply)->find("result")) << "awaited a place after one caller left";
}

TEST(DevBridgeTransport, LineLimitIsOneMebibyte) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    const std::string head = request_line("echo", "2");
    // Spaces after the object are allowed in JSON, so the line gets an exact length while the
    // request stays the same. `total` leaves out the newline and must not be less than the length
    // of `head`.
    const auto padded = [&](std::size_t total) { return head + std::string(total - head.size(), ' '); };
    {
        auto c = e.client();
        ASSERT_TRUE(c.send_raw(padded(db::MAX_LINE_BYTES) + "\n").has_value());
        EXPECT_EQ(c.read_line(), R"({"id":7,"jsonrpc":"2.0","result":2})");
    }
    // Both lines are one byte too long: the second because its `\r` counts as part of the line.
    // Such a line gets no error object, only the close.
    for (const std::string& over : {padded(db::MAX_LINE_BYTES + 1) + "\n", padded(db::MAX_LINE_BYTES) + "\r\n"}) {
        auto c = e.client();
        ASSERT_TRUE(c.send_raw(over).has_value());
        EXPECT_TRUE(c.closed_silently());
    }
}

TEST(DevBridgeTransport, ResultsOver8192BytesAreDumped) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    Pump pump(*e.ep);
    auto c = e.client();
    // A string result's compact text is its length plus two quotes.
    auto inline_reply = c.request("text", Value(base::json::Object{{"n", Value(std::uint64_t{8190})}}));
    ASSERT_TRUE(inline_reply.has_value());
    EXPECT_EQ(inline_reply->find("result")->as_string()->size(), 8190u);
    auto dumped = c.request("text", Value(base::json::Object{{"n", Value(std::uint64_t{8191})}}));
    ASSERT_TRUE(dumped.has_value());
    const auto* ref = dumped->find("result");
    ASSERT_TRUE(ref && ref->is_object()) << db::compact_json(*dumped);
    EXPECT_EQ(ref->find("bytes")->as_u64(), 8193u);
    const std::filesystem::path path = *ref->find("dump")->as_string();
    EXPECT_TRUE(path.is_absolute());
    // The file is named after the call and its method: this is the connection's second request,
    // and the pump looks only at the params, so the method name is free to choose.
    EXPECT_EQ(path, e.ep->folder() / "dumps" / "2-text.json");
    EXPECT_EQ(platform_test::slurp(path), "\"" + std::string(8191, 'x') + "\"");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A method name that is no plain file name is never made into a path.
    auto odd = c.request("../x", Value(base::json::Object{{"n", Value(std::uint64_t{9000})}}));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->at_pointer("/error/code")->as_i64(), db::REFUSED);
    EXPECT_FALSE(std::filesystem::exists(e.ep->folder() / "x.json"));
}

// No pump runs here, so nothing takes the calls. Each of the first eight is answered with an
// unknown outcome after 50 ms but stays queued, and together they fill the queue, so the ninth is
// refused at once with `queue_full`.
TEST(DevBridgeTransport, StalledMainThreadOnManagedEndpoint) {
    db::ServeLimits limits;
    limits.managed_reply_wait = 50ms;
    Endpoint e("client", limits);
    ASSERT_TRUE(e.ep);
    ASSERT_TRUE(e.ep->managed());
    auto c = e.client();
    for (int i = 0; i < 8; ++i) {
        auto r = c.request("echo", Value(i));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r->at_pointer("/error/message")->as_string(), db::OUTCOME_UNKNOWN);
    }
    auto full = c.request("echo", Value(8));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(db::compact_json(*full), R"({"error":{"code":-32000,"message":"queue_full"},"id":9,"jsonrpc":"2.0"})");
    // The stalled calls are still there, in order, with their deadlines.
    auto first = e.ep->take_pending_call();
    ASSERT_TRUE(first && first->deadline);
    // The oldest call comes out first, though its caller has long had an answer; this is why that
    // answer calls the outcome unknown and not failed.
    EXPECT_EQ(first->params, Value(0));
}

TEST(DevBridgeTransport, PeerGoneBeforeItsReply) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    {
        // The block closes the connection before any call is taken, so the reply below is certain
        // to have no reader.
        auto c = e.client();
        ASSERT_TRUE(c.send_raw(request_line("echo", "1") + "\n").has_value());
    }
    std::optional<db::BridgeCall> call;
    // Polls for at least two seconds before giving up, since the endpoint reads the request on its
    // own time.
    for (int i = 0; i < 2000 && !call; ++i) {
        call = e.ep->take_pending_call();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(call);
    call->reply.send(Value(1));  // nobody reads it; the endpoint goes on serving
    // Started only now, as an earlier pump would have taken the call this test answers by hand.
    Pump pump(*e.ep);
    auto next = e.client();
    auto r = next.request("echo", Value(2));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r->find("result"), Value(2));
}

TEST(DevBridgeTransport, TricklingPeerIsCutAtFiveSeconds) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    auto c = e.client(std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    // One character at a time with up to 900 ms between them would take 32 × 0.9 s, almost 29 s,
    // for the whole token. No single pause is long, so only a limit on the total time can cut this
    // peer, at about the sixth character.
    for (char ch : e.ep->token()) {
        if (!c.send_raw(std::string(1, ch)).has_value() || c.closed_silently(900ms)) {
            cut = true;
            break;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(cut);
    // The clock here starts after the connect, so the endpoint may have begun counting slightly
    // earlier; the 100 ms allow for that.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 10s);
}

TEST(DevBridgeTransport, DroppingTheEndpointEndsItsThread) {
    Endpoint e;
    ASSERT_TRUE(e.ep);
    auto c = e.client();
    ASSERT_TRUE(c.send_raw(request_line("echo") + "\n").has_value());  // waits for a main thread
    // Gives the endpoint time to read and queue the request, so that the reset below meets a call
    // still waiting for its answer.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    e.ep.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The waiting caller gets no reply line, only the close.
    EXPECT_TRUE(c.closed_silently());
}

}  // namespace

}  // namespace game_devbridge_transport_test
