#include "base/hash.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace base_hash_test {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(Hash, Fnv1a64KnownVectors) {
    struct Case {
        std::string_view text;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
        {"hello world", 0x779a65e7023cd2e7ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::fnv1a64(c.text), c.want) << c.text;
        EXPECT_EQ(base::fnv1a64(bytes_of(c.text)), c.want) << c.text;
    }
    // The seed continues a running hash.
    EXPECT_EQ(base::fnv1a64("bar", base::fnv1a64("foo")), base::fnv1a64("foobar"));
    static_assert(base::fnv1a64(std::string_view("a")) == 0xaf63dc4c8601ec8cULL);
}

// The fast FNV-1a against the byte loop: random bytes around a run of every length 0..70 at
// every alignment, of zeros and of other bytes, runs longer than one table span, and nothing;
// and a run on its own from any seed.
TEST(Hash, Fnv1a64FastIsTheByteLoop) {
    base::SplitMix64 rng(99);
    std::vector<std::uint8_t> data;
    const auto add_random = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(rng.next()));
    };
    const auto add_run = [&](std::size_t n, std::uint8_t fill) {
        for (std::size_t i = 0; i < n; ++i) data.push_back(fill);
    };
    const auto check = [&](const char* what) {
        const std::uint64_t seed = rng.next();
        ASSERT_EQ(base::fnv1a64_fast(data), base::fnv1a64(data)) << what << " of " << data.size();
        ASSERT_EQ(base::fnv1a64_fast(data, seed), base::fnv1a64(data, seed)) << what << " seeded, of " << data.size();
        data.clear();
    };
    check("empty");
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xff}, std::uint8_t{0x41}, std::uint8_t{1}})
        for (std::size_t run = 0; run <= 70; ++run)
            for (std::size_t align = 0; align < 8; ++align) {
                add_random(align);
                add_run(run, fill);
                add_random(rng.next() % 20);
                check("a run");
            }
    // Runs past a table span, back to back runs of different bytes, and a whole input of one run.
    for (const std::size_t run : {std::size_t{2047}, std::size_t{2048}, std::size_t{2049}, std::size_t{5000}}) {
        add_random(3);
        add_run(run, 0);
        add_run(run, 7);
        add_run(256, 200);
        check("long runs");
        add_run(run, 0x5a);
        check("one run");
    }
    add_random(1792);
    check("random");
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{0x80}, std::uint8_t{0xfe}})
        for (std::size_t run = 0; run <= 300; ++run) {
            add_run(run, fill);
            const std::uint64_t seed = rng.next();
            ASSERT_EQ(base::fnv1a64_run(fill, run, seed), base::fnv1a64(data, seed)) << int{fill} << " x " << run;
            data.clear();
        }
}

TEST(Hash, SplitMix64FirstOutputs) {
    struct Case {
        std::uint64_t seed;
        std::vector<std::uint64_t> want;
    };
    const Case cases[] = {
        {0, {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL}},
        {1234567,
         {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL, 4593380528125082431ULL,
          16408922859458223821ULL}},
    };
    for (const auto& c : cases) {
        base::SplitMix64 rng(c.seed);
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(rng.next(), c.want[i]) << "seed " << c.seed << " output " << i;
        }
    }
    EXPECT_EQ(base::splitmix64_mix(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
}

TEST(Hash, Crc32MatchesZlib) {
    struct Case {
        std::string_view text;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"", 0x00000000U},
        {"a", 0xe8b7be43U},
        {"123456789", 0xcbf43926U},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339U},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::crc32(bytes_of(c.text)), c.want) << c.text;
    }
    EXPECT_EQ(base::crc32(counting(256)), 0x29058c73U);
    std::vector<std::uint8_t> pattern(1000);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(base::crc32(pattern), 0x17bc2a46U);
    // Split at an odd offset, so both pieces mix the 8-byte and the byte-wise paths.
    const std::span<const std::uint8_t> all(pattern);
    EXPECT_EQ(base::crc32(all.subspan(13), base::crc32(all.first(13))), 0x17bc2a46U);
    // Continuing from a running value, as zlib's crc32(crc, buf, len) does.
    EXPECT_EQ(base::crc32(bytes_of("6789"), base::crc32(bytes_of("12345"))), 0xcbf43926U);
}

// Reference values from an independent implementation of the published algorithm; the zero-key
// ones also equal CPython's own siphash13 string hash with hash randomisation off.
TEST(Hash, SipHash13ReferenceVectors) {
    const base::SipKey zero{};
    const base::SipKey seq{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    struct Case {
        std::vector<std::uint8_t> msg;
        std::uint64_t zero_key;
        std::uint64_t seq_key;
    };
    const auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const Case cases[] = {
        {{}, 0xd1fba762150c532cULL, 0xabac0158050fc4dcULL},
        {text("a"), 0x407448d2b89b1813ULL, 0x1c2697ab786a6237ULL},
        {text("abcdefg"), 0x6db12aae9070f506ULL, 0x639b490caba831bbULL},
        {text("abcdefgh"), 0x3f7b849c0b8e35eaULL, 0x12d8c08c2ee9e620ULL},
        {text("hello world, sip"), 0x7fc0b9d0d55312c4ULL, 0x5d4443faf87d66d5ULL},
        {counting(15), 0xf30eb725bb91c9eaULL, 0xd320d86d2a519956ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::siphash13(zero, c.msg), c.zero_key) << "length " << c.msg.size();
        EXPECT_EQ(base::siphash13(seq, c.msg), c.seq_key) << "length " << c.msg.size();
    }
    EXPECT_EQ(base::siphash13(seq, counting(63)), 0x9d199062b7bbb3a8ULL);
    EXPECT_EQ(base::siphash13(seq, std::string_view("abcdefgh")), 0x12d8c08c2ee9e620ULL);
}

}  // namespace

}  // namespace base_hash_test
