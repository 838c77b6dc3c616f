// The server address syntax, the saved list and its section of settings.json.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json/reader.hpp"
#include "client/frontend/server_list.hpp"
#include "client/shell/settings_store.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "platform/fd.hpp"

namespace client::frontend::frontend_servers_test {
namespace {

// Checks how typed server addresses are parsed, how labels are validated, and how the saved list
// is read from and written to settings.json. One table of inputs drives the address tests, each
// row giving either a host and port or an exact refusal text. The list test goes both ways: it
// builds a JSON array in memory and loads it, then saves a list over a sandbox file and parses the
// result again.
struct AddressCase {
    std::string text;
    std::string host;  // empty: an error is expected
    // Compared only when a host is expected, so the 0 in the refusal rows is never looked at.
    std::uint16_t port = 0;
    std::string error;
};

TEST(ServerAddress, EveryFormAndEveryRefusalText) {
    const std::string long_host = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                  std::string(61, 'd');  // 253 bytes
    // Rows without a port expect 24650. The row with a NUL gives explicit lengths, 16 and 45,
    // because a string built from a bare literal would end at the NUL. The 63 and 64 `x` rows sit
    // on either side of the limit for one label, and `long_host + "d"` takes a host of 253 bytes
    // to 254.
    const AddressCase cases[] = {
        {"Example.COM", "example.com", 24650, ""},
        {"  play.example.org:7000 \t", "play.example.org", 7000, ""},
        {"::1", "::1", 24650, ""},
        {"fe80::1:8080", "fe80::1:8080", 24650, ""},  // the last group reads as a group, not a port
        {"::1:24650", "::1", 24650, ""},               // five digits cannot be a group
        {"[::1]", "::1", 24650, ""},
        {"[::1]:8080", "::1", 8080, ""},
        {"[0:0::1]:9000", "::1", 9000, ""},
        {"[127.0.0.1]:5", "127.0.0.1", 5, ""},
        {"10.0.0.5", "10.0.0.5", 24650, ""},
        // Padded octets read in decimal, never handed to the name lookup, which reads them in octal.
        {"192.168.001.020:24650", "192.168.1.20", 24650, ""},
        {"010.000.000.0001", "10.0.0.1", 24650, ""},
        {"[127.000.000.001]:5", "127.0.0.1", 5, ""},
        {"256.001.1.1", "256.001.1.1", 24650, ""},  // no IPv4 address: a host name
        {"host:0080", "host", 80, ""},
        {"host:000080", "host", 80, ""},
        {long_host, long_host, 24650, ""},
        {std::string(63, 'x'), std::string(63, 'x'), 24650, ""},
        {"", "", 0, "enter an address, host:port"},
        {"   ", "", 0, "enter an address, host:port"},
        {std::string(256, 'a') + ":1234", "", 0, "the address is too long"},
        {"[::1", "", 0, "missing `]`"},
        {"[::1]x", "", 0, "expected `:port` after `]`"},
        {"[example.com]:1", "", 0, "`example.com` is not an IPv6 address"},
        {"[::1]:0", "", 0, "port `0` is not 1 to 65535"},
        {"host:0", "", 0, "port `0` is not 1 to 65535"},
        {"host:65536", "", 0, "port `65536` is not 1 to 65535"},
        {"host:+80", "", 0, "port `+80` is not 1 to 65535"},
        {"host:", "", 0, "port `` is not 1 to 65535"},
        {"bad_host!:0", "", 0, "port `0` is not 1 to 65535"},  // the port is looked at first
        {"-host", "", 0, "`-host` is not a host name or IP address"},
        {"host-", "", 0, "`host-` is not a host name or IP address"},
        {"a..b", "", 0, "`a..b` is not a host name or IP address"},
        {"example.com.", "", 0, "`example.com.` is not a host name or IP address"},
        // A stored text holding a NUL is not the address before it (nor on the default port).
        {std::string("127.0.0.1\0:40000", 16), "", 0, std::string("`127.0.0.1\0` is not a host name or IP address", 45)},
        {std::string(64, 'x'), "", 0, std::string("`").append(64, 'x').append("` is not a host name or IP address")},
        {long_host + "d", "", 0, "`" + long_host + "d` is not a host name or IP address"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_server_address(c.text);
        if (c.host.empty()) {
            // An assertion rather than an expectation: `error()` may only be read when there is no
            // value.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->host, c.host);
            EXPECT_EQ(got->port, c.port);
        }
    }
    // 261 bytes fail although the address is otherwise valid; surrounding blanks do not count.
    const std::string host261 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(63, 'd') + ":12345";
    ASSERT_EQ(host261.size(), 261u);
    EXPECT_EQ(parse_server_address(host261).error(), "the address is too long");
    // With its blanks the text is 3 + 253 + 5 + 3 = 264 bytes, more than the 261 refused above, so
    // it passes only if trimming comes before the length check.
    const auto padded = parse_server_address("   " + long_host + ":1234   ");  // 258 bytes inside the blanks
    ASSERT_TRUE(padded) << padded.error();
    EXPECT_EQ(padded->port, 1234);
}

TEST(ServerAddress, LabelsCountCharactersAndRefuseControlsAndBlanks) {
    // 32 characters of two UTF-8 bytes each make 64 bytes, so a limit of 32 counted in bytes would
    // refuse this label.
    std::string two_byte;
    for (int i = 0; i < 32; ++i) two_byte += "\u00e9";
    EXPECT_TRUE(valid_label(two_byte, 32));
    EXPECT_FALSE(valid_label(two_byte + "\u00e9", 32));
    EXPECT_FALSE(valid_label("   ", 32));
    EXPECT_FALSE(valid_label("a\tb", 32));
    // U+0085 is a control character outside ASCII, stored as two bytes, so a check for bytes below
    // 0x20 would miss it.
    EXPECT_FALSE(valid_label("a\u0085b", 32));
    EXPECT_FALSE(valid_label("", 32));
    EXPECT_TRUE(valid_label(" My server ", 32));
}

TEST(ServerList, LoadSkipsBadElementsStopsAt64AndSaveKeepsOtherSections) {
    base::json::Value array = base::json::Value::array();
    // A number where an object belongs must be skipped without ending the load.
    array.as_array()->emplace_back(5);
    for (int i = 0; i < 70; ++i) {
        base::json::Value e = base::json::Value::object();
        e.set("name", std::string("S").append(std::to_string(i)));
        e.set("addr", i == 3 ? std::string("host:0") : std::string("h").append(std::to_string(i)).append(":1000"));
        e.set("extra", true);
        array.as_array()->push_back(std::move(e));
    }
    const auto loaded = servers_from_section(&array);
    // The limit counts accepted entries, not elements read: S0 to S2 and S4 to S64 make 3 + 61 =
    // 64, while the number and S3 use up no place.
    ASSERT_EQ(loaded.size(), 64u);
    EXPECT_EQ(loaded[0].name, "S0");
    EXPECT_EQ(loaded[3].name, "S4");  // the refused address is dropped
    EXPECT_EQ(loaded.back().name, "S64");
    base::json::Value object = base::json::Value::object();
    EXPECT_TRUE(servers_from_section(&object).empty());
    EXPECT_TRUE(servers_from_section(nullptr).empty());

    const auto dir = shell::testing::sandbox();
    const auto path = dir / "settings.json";
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the save reads it.
        std::ofstream(path) << R"({"format": 2, "name": "alice", "servers": [{"name": "Bad", "addr": "x:0"}]})";
    }
    shell::SettingsFile file{path, false};
    Servers servers;
    servers.entries = {{"Home", " 127.0.0.1:24650 "}};
    ASSERT_TRUE(save_server_list(servers, &file));
    EXPECT_EQ(servers.revision, 2u);
    auto text = platform::read_file(path);
    ASSERT_TRUE(text);
    auto doc = base::json::parse(*text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc->find("name")->as_string(), "alice");
    const auto* saved = doc->find("servers")->as_array();
    // The save replaces the whole section: the "Bad" entry is gone, while "name" outside it stays.
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ(*(*saved)[0].find("addr")->as_string(), " 127.0.0.1:24650 ");  // as typed
    // Searches the raw text because looking members up by name in the parsed document would not
    // show their order.
    EXPECT_NE(text->find(R"("addr": " 127.0.0.1:24650 ",)"), std::string::npos) << *text;  // "addr" before "name"
    // Without a file nothing is written and the revision still moves.
    ASSERT_TRUE(save_server_list(servers, nullptr));
    EXPECT_EQ(servers.revision, 3u);
}

}  // namespace
}  // namespace client::frontend::frontend_servers_test
