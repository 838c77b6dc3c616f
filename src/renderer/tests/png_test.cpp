/*
 * Exercises PNG decoding, encoding, saving and loading through pixels, error kinds and messages.
 * Inputs come from three sources: the encoder under test, libpng's simplified writer for plain
 * RGB, and RawPng, which assembles chunks by hand where a test needs exact control of them.
 * Damaged inputs are made by patching bytes at fixed offsets, which relies on IHDR being the first
 * chunk after the 8-byte signature. The tests that touch the disk each work in a scratch folder of
 * their own.
 */
#include "renderer/image/png.hpp"
#include "renderer/image/png_strips.hpp"

#include "base/hash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace renderer::image::png_test {
namespace {

// Fills every channel, alpha included, with varying bytes. The i / 5 term keeps the pattern from
// simply repeating every 256 bytes, so swapped rows or strips are likely to show up in a
// comparison.
Rgba8Image gradient(std::uint32_t w, std::uint32_t h) {
    Rgba8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    return img;
}

std::vector<std::uint8_t> rgb_png(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    const std::vector<std::uint8_t> data(std::size_t{w} * h * 3, v);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call does the writing and
    // sets size to the bytes used, hence the final resize.
    png_image_write_to_memory(&img, nullptr, &size, 0, data.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, data.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A PNG put together by hand: stored (uncompressed) deflate, chunks in order.
struct RawPng {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    static void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    // The length field counts the data alone, while the checksum covers the type and the data, so
    // both go into body first. The type must have at least four characters, as exactly four are
    // copied.
    void chunk(const char* type, const std::vector<std::uint8_t>& data) {
        be32(bytes, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        be32(bytes, base::crc32(body));
    }
    // Chunks in before_data land between IHDR and IDAT, where gAMA and tRNS have to be. h must not
    // be 0, and pixel_bytes must hold h rows of equal length, already in the layout that the
    // colour type and depth call for.
    RawPng(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type, std::uint8_t depth,
           const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& before_data,
           const std::vector<std::uint8_t>& pixel_bytes) {
        std::vector<std::uint8_t> ihdr;
        be32(ihdr, w);
        be32(ihdr, h);
        // The three zeros are the compression method, the filter method and no interlacing.
        ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
        chunk("IHDR", ihdr);
        for (const auto& [type, data] : before_data) chunk(type, data);
        const std::size_t row = pixel_bytes.size() / h;
        std::vector<std::uint8_t> raw;
        for (std::uint32_t y = 0; y < h; ++y) {
            raw.push_back(0);  // no filter
            raw.insert(raw.end(), pixel_bytes.begin() + static_cast<std::ptrdiff_t>(y * row),
                       pixel_bytes.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
        }
        // Two bytes of zlib header, then a byte that marks a final, stored block.
        std::vector<std::uint8_t> z{0x78, 0x01, 0x01};
        // A stored block carries its length in 16 bits, low byte first, followed by the
        // complement. All rows with their filter bytes must therefore fit in 65535 bytes. For a 2
        // x 1 RGB image raw is 7 bytes, giving 07 00 F8 FF.
        const auto n = static_cast<std::uint16_t>(raw.size());
        z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin(), raw.end());
        // Adler-32 of the uncompressed bytes, filter bytes included; zlib stores it high byte
        // first, unlike the block length.
        std::uint32_t a = 1, b = 0;
        for (std::uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
        be32(z, (b << 16) | a);
        chunk("IDAT", z);
        chunk("IEND", {});
    }
};

TEST(Png, BytesAreTakenAsStoredWithoutGammaConversion) {
    // gAMA of 1.0 (linear) would make a converting reader change the values.
    const std::vector<std::uint8_t> rgb = {10, 100, 200, 30, 60, 90};
    // gAMA holds the gamma times 100000, and 0x000186A0 is 100000.
    const RawPng linear(2, 1, 2, 8, {{"gAMA", {0x00, 0x01, 0x86, 0xA0}}}, rgb);
    auto img = decode_png(linear.bytes);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{10, 100, 200, 255, 30, 60, 90, 255}));

    // An RGB image with a transparent colour key gets alpha 0 there.
    const RawPng keyed(2, 1, 2, 8, {{"tRNS", {0, 30, 0, 60, 0, 90}}}, rgb);
    img = decode_png(keyed.bytes);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{10, 100, 200, 255, 30, 60, 90, 0}));

    // A damaged ancillary chunk is an error too, not a quiet skip.
    RawPng damaged(2, 1, 2, 8, {{"gAMA", {0x00, 0x01, 0x86, 0xA0}}}, rgb);
    // The signature and IHDR chunk take 8 + 25 = 33 bytes, and the next chunk's length and type
    // take 8 more, so this flips the first gAMA data byte and leaves its checksum wrong.
    damaged.bytes[33 + 8] ^= 0xFF;
    EXPECT_FALSE(decode_png(damaged.bytes));
}

TEST(Png, RoundTripsRgbaExactlyWithAlpha) {
    // Alpha varies here too, so a codec that premultiplied or dropped it would fail the
    // comparison.
    const Rgba8Image img = gradient(37, 11);
    auto bytes = encode_png(img);
    ASSERT_TRUE(bytes);
    auto back = decode_png(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, img);
}

TEST(Png, RgbGainsOpaqueAlpha) {
    auto img = decode_png(rgb_png(3, 2, 77));
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{77, 77, 77, 255, 77, 77, 77, 255, 77, 77, 77, 255,
                                                      77, 77, 77, 255, 77, 77, 77, 255, 77, 77, 77, 255}));
}

TEST(Png, DamagedOrOversizedFilesAreRefusedBeforeAllocating) {
    const auto good = *encode_png(gradient(8, 8));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        base::ErrorKind kind;
    };
    // Leaves the IHDR checksum stale. The depth and colour-type cases still expect Unsupported, so
    // those fields have to be judged before a checksum mismatch is reported.
    auto with = [&](std::size_t at, std::uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    // IHDR width sits at bytes 16..19, height at 20..23; rewritten with a valid checksum.
    auto sized = [&](std::uint32_t w, std::uint32_t h) {
        auto b = good;
        for (int i = 0; i < 4; ++i) {
            b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
            b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
        }
        // The checksum covers 17 bytes from offset 12, the type and the 13 data bytes, and is
        // stored at 29 to 32. Without the update a size case could fail for its checksum instead
        // of its size.
        const std::uint32_t crc = base::crc32({b.data() + 12, 17});
        for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        return b;
    };
    // The 20-byte cut ends inside IHDR, right after the width, and counts as Truncated; the cut at
    // half the file leaves the header whole and counts as Corrupt.
    const std::vector<Case> cases = {
        {"empty", {}, base::ErrorKind::Corrupt},
        {"signature", with(1, 'X'), base::ErrorKind::Corrupt},
        {"cut in the header", {good.begin(), good.begin() + 20}, base::ErrorKind::Truncated},
        {"cut in the data", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}, base::ErrorKind::Corrupt},
        {"IHDR checksum", with(29, good[29] ^ 0xFF), base::ErrorKind::Corrupt},
        {"bit depth 16", with(24, 16), base::ErrorKind::Unsupported},
        {"palette", with(25, 3), base::ErrorKind::Unsupported},
        {"grey with alpha", with(25, 4), base::ErrorKind::Unsupported},
        // past the side limit, though within the decoder's own
        {"too wide", sized(40000, 8), base::ErrorKind::OutOfRange},
        {"no pixels", sized(0, 8), base::ErrorKind::Corrupt},
        // within the limits, but more than a small file can ever inflate to
        {"more pixels than the file holds", sized(8000, 8000), base::ErrorKind::Corrupt},
    };
    for (const Case& c : cases) {
        auto r = decode_png(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
    }
    // Several cases share the kind Corrupt, so the messages confirm which check did the refusing.
    // 8000 x 8000 in RGBA would need 256,000,000 bytes.
    EXPECT_EQ(decode_png(with(24, 16)).error().message, "not an 8-bit RGB(A) PNG");
    EXPECT_EQ(decode_png(sized(8000, 8000)).error().message, "pixel data larger than the file can hold");
    EXPECT_EQ(decode_png(sized(0, 8)).error().message, "image of 0x8 has no pixels");
}

TEST(Png, SaveWritesAtomicallyAndLoadNamesThePath) {
    const auto dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "png-save");
    const auto path = dir / "out.png";
    // The general writer and the captures' strip writer; 300 x 700 is several strips.
    using Writer = base::Status (*)(const std::filesystem::path&, const Rgba8Image&);
    const Writer writers[] = {save_png, [](const std::filesystem::path& p, const Rgba8Image& i) {
                                  return save_png_strips(p, i, 3);
                              }};
    // Both writers and both sizes use the same path, so every pass after the first also replaces
    // an existing file.
    for (const Writer write : writers)
        for (const Rgba8Image& img : {gradient(5, 4), gradient(300, 700)}) {
            ASSERT_TRUE(write(path, img));
            EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
            auto loaded = load_png(path);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(*loaded, img);
            // 2 x 2 RGBA needs 16 bytes and gets 3; the writer must refuse the mismatch.
            EXPECT_FALSE(write(dir / "bad.png", Rgba8Image{2, 2, {1, 2, 3}}));
        }
    // Makes sure the larger image really crosses a strip boundary; with a single strip the loop
    // above would not test the joins.
    EXPECT_GT(PngStrips(gradient(300, 700)).strip_count(), 1u);

    const auto missing = dir / "missing.png";
    auto err = load_png(missing);
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().starts_with(missing.string() + ": No such file or directory")) << err.error();
    EXPECT_FALSE(save_png(path, Rgba8Image{2, 2, {1, 2, 3}}));
}

// A named pipe given for an image held the open until a writer came (the image comparison
// hung for good); a device was read up to the size limit. Both are refused unread.
TEST(Png, PipesAndDevicesAreRefusedWithoutWaiting) {
    const auto dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "png-pipe");
    const auto pipe = dir / "capture.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {pipe, std::filesystem::path("/dev/zero")}) {
        // Loading runs on its own thread so that a blocked open shows up as a timeout here, not as
        // a hung test run.
        auto loading = std::async(std::launch::async, [&path] { return load_png(path); });
        if (loading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Records the failure without returning: the future's destructor waits for the thread,
            // so leaving now would hang on the same open. The writer opens with O_NONBLOCK, so it
            // fails at once when no reader is waiting.
            ADD_FAILURE() << path << ": still waiting to be opened";
            // A writer that comes and goes lets the waiting open through, to end of file.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // Collects the result after a timeout too, which ends the thread before path, captured by
        // reference, goes out of scope.
        const auto loaded = loading.get();
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error(), path.string() + ": not a regular file");
    }
    // A folder is named as one by the read.
    const auto folder = load_png(dir);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with(dir.string() + ": read: Is a directory")) << folder.error();
}

}  // namespace
}  // namespace renderer::image::png_test
