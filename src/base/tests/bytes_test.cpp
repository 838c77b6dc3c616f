/*
 * Checks that ByteWriter and ByteReader agree on a little-endian layout, that a read past the end
 * fails without moving the reader, and that a u32 already written can be overwritten in place. The
 * tests write or list a few bytes, then read them back through a reader over the same buffer.
 */
#include "base/bytes.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace base_bytes_test {

namespace {

// The reads below must follow the order of the writes exactly, since the size check leaves no room
// for type tags between the values.
TEST(Bytes, EveryTypeRoundTripsLittleEndian) {
    base::ByteWriter w;
    w.u8(0xab);
    w.u16(0x1234);
    w.u32(0xdeadbeef);
    w.u64(0x0102030405060708ULL);
    w.i8(-2);
    w.i16(std::numeric_limits<std::int16_t>::min());
    w.i32(-123456789);
    w.i64(std::numeric_limits<std::int64_t>::min());
    w.f32(-0.1F);
    w.f64(std::numeric_limits<double>::denorm_min());
    w.f32(std::numeric_limits<float>::quiet_NaN());
    w.bytes(std::string_view("xyz"));

    const std::vector<std::uint8_t> head = {0xab, 0x34, 0x12, 0xef, 0xbe, 0xad, 0xde,
                                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    // Stops the test before begin() + 15 could run past a short buffer.
    ASSERT_GE(w.size(), head.size());
    // The 15 bytes are the four unsigned values, 1 + 2 + 4 + 8. They pin the byte order, which a
    // round trip alone would miss if both sides swapped it alike.
    EXPECT_EQ(std::vector<std::uint8_t>(w.data().begin(), w.data().begin() + 15), head);
    EXPECT_EQ(w.size(), 1U + 2 + 4 + 8 + 1 + 2 + 4 + 8 + 4 + 8 + 4 + 3);

    const auto buf = w.take();
    base::ByteReader r(buf);
    EXPECT_EQ(r.u8().value(), 0xab);
    EXPECT_EQ(r.u16().value(), 0x1234);
    EXPECT_EQ(r.u32().value(), 0xdeadbeefU);
    EXPECT_EQ(r.u64().value(), 0x0102030405060708ULL);
    EXPECT_EQ(r.i8().value(), -2);
    EXPECT_EQ(r.i16().value(), std::numeric_limits<std::int16_t>::min());
    EXPECT_EQ(r.i32().value(), -123456789);
    EXPECT_EQ(r.i64().value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.f32().value(), -0.1F);
    EXPECT_EQ(r.f64().value(), std::numeric_limits<double>::denorm_min());
    // NaN compares unequal even to itself, so only isnan can confirm it.
    EXPECT_TRUE(std::isnan(r.f32().value()));
    const auto tail = r.bytes(3).value();
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "xyz");
    EXPECT_TRUE(r.at_end());
}

TEST(Bytes, ReadPastEndIsAnErrorNamingTheOffset) {
    const std::vector<std::uint8_t> buf = {1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        std::size_t skip_first;
        bool (*read)(base::ByteReader&);
    };
    // Each case leaves fewer bytes than it asks for: after a skip of 4 in a 5-byte buffer, u16
    // finds one byte. The lambdas capture nothing, which lets them convert to plain function
    // pointers.
    const Case cases[] = {
        {"u16 at 4", 4, [](base::ByteReader& r) { return r.u16().has_value(); }},
        {"u32 at 2", 2, [](base::ByteReader& r) { return r.u32().has_value(); }},
        {"u64 at 0", 0, [](base::ByteReader& r) { return r.u64().has_value(); }},
        {"f64 at 0", 0, [](base::ByteReader& r) { return r.f64().has_value(); }},
        {"u8 at 5", 5, [](base::ByteReader& r) { return r.u8().has_value(); }},
        {"bytes(2) at 4", 4, [](base::ByteReader& r) { return r.bytes(2).has_value(); }},
        {"skip(6) at 0", 0, [](base::ByteReader& r) { return r.skip(6).has_value(); }},
    };
    for (const auto& c : cases) {
        base::ByteReader r(buf);
        // Skipping exactly to the end has to succeed, as the u8 case starts at offset 5 of 5.
        ASSERT_TRUE(r.skip(c.skip_first)) << c.name;
        EXPECT_FALSE(c.read(r)) << c.name;
        // A failed read consumes nothing.
        EXPECT_EQ(r.position(), c.skip_first) << c.name;
    }

    base::ByteReader r(buf);
    ASSERT_TRUE(r.skip(3));
    const auto err = r.u32();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().kind, base::ErrorKind::Truncated);
    EXPECT_NE(err.error().message.find("offset 3"), std::string::npos) << err.error().message;

    // A huge length from untrusted input must not wrap around the bounds check.
    base::ByteReader big(buf);
    // The offset must be nonzero for this to bite: 1 plus the largest size_t wraps to 0, which
    // would pass a check of the form position + n <= size.
    ASSERT_TRUE(big.skip(1));
    EXPECT_FALSE(big.bytes(std::numeric_limits<std::size_t>::max()));
}

TEST(Bytes, PatchU32RewritesALengthField) {
    base::ByteWriter w;
    w.u32(0);
    w.bytes(std::string_view("abc"));
    // The usual way to write a length known only after the body: reserve a zero, write the 3
    // bytes, then fill in 3 at offset 0.
    w.patch_u32(0, 3);
    base::ByteReader r(w.data());
    EXPECT_EQ(r.u32().value(), 3U);
}

}  // namespace

}  // namespace base_bytes_test
