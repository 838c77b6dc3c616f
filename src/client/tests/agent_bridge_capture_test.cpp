// Window captures of the agent bridge without a window: the encoder's files and manifest, the
// machine's capture queue (tickets and lock slots), the request's refusals and the settling.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "client/agent_bridge/bridge.hpp"
#include "client/agent_bridge/capture.hpp"
#include "client/agent_bridge/encode.hpp"
#include "client/agent_bridge/plugin.hpp"
#include "client/agent_bridge/queue.hpp"
#include "client/app/window.hpp"
#include "client/app/window_images.hpp"
#include "engine/app.hpp"
#include "engine/state.hpp"
#include "game/devbridge/registry.hpp"
#include "game/replication/client.hpp"
#include "platform/byte_locks.hpp"
#include "platform/fd.hpp"
#include "platform/tests/temp_dir.hpp"
#include "renderer/image/png.hpp"
#include "renderer/image/png_strips.hpp"

namespace client_agent_bridge_capture_test {

namespace {

namespace ab = client::agent_bridge;
namespace db = game::devbridge;
using base::json::Value;
using renderer::image::Rgba8Image;

// Each pixel tells where it came from: red is x, green is y and blue is x ^ y, all modulo 256. A
// shifted crop or a swapped channel therefore shows in the values. Alpha is 255 in the left half
// and 128 in the right, so a lost or premultiplied alpha shows as well.
Rgba8Image gradient(std::uint32_t w, std::uint32_t h) {
    Rgba8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = static_cast<std::uint8_t>(x < w / 2 ? 255 : 128);
        }
    return img;
}

// Folds a method's result into one string, "ok" or "<code> <message>", so that a table can compare
// code and wording in a single check.
std::string outcome(const db::MethodResult& r) {
    return r ? "ok" : std::to_string(r.error().code) + " " + r.error().message;
}

// A file that cannot be opened reads as empty here, so a missing file shows up as a size or hash
// mismatch.
std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CaptureEncode, OverviewSizes) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    // The picture is shrunk to fit 1280 x 720 with its shape kept and is never enlarged. The other
    // side is rounded to nearest: 3000 x 1000 gives 1000 * 1280 / 3000 = 426.67, so 427, and 1281
    // x 720 gives 719.4, so 719. For 100000 x 1 the height would round to 0 and is held at 1.
    const std::pair<P, P> cases[] = {
        {{1280, 720}, {1280, 720}}, {{1281, 720}, {1280, 719}}, {{1280, 721}, {1278, 720}},
        {{2560, 1440}, {1280, 720}}, {{3000, 1000}, {1280, 427}}, {{4096, 4096}, {720, 720}},
        {{640, 480}, {640, 480}},   {{100000, 1}, {1280, 1}},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ab::encode::overview_size(in.first, in.second), out) << in.first << "x" << in.second;
    }
    // With no input bytes FNV-1a returns its starting value; the one-byte input below also covers
    // the xor and multiply step.
    EXPECT_EQ(ab::encode::fnv1a64_hex({}), "cbf29ce484222325");
    const std::uint8_t a[] = {'a'};
    EXPECT_EQ(ab::encode::fnv1a64_hex(a), "af63dc4c8601ec8c");
    // The mean of the covered pixels.
    Rgba8Image two{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
    // (0 + 255) / 2 is 127.5 and comes out as 128, so the mean is rounded and not cut off.
    EXPECT_EQ(ab::encode::reduce(two, 1, 1).pixels, (std::vector<std::uint8_t>{128, 128, 128, 255}));
}

// Gives each test a temporary folder and a ready job. The job's target folder is not created here,
// so a test can tell whether the encoder made it.
class EncodeFolder : public ::testing::Test {
protected:
    // The two context keys are expected to come back inside the manifest, beside the keys the
    // encoder adds. The worker count keeps its default unless a test sets it on the returned job.
    ab::encode::EncodeJob job(Rgba8Image image, std::optional<ab::encode::Crop> crop = std::nullopt) {
        Value context = Value::object();
        context.set("mode", "current");
        context.set("operation_id", 7);
        return {std::move(image), dir.path() / "captures" / "run" / "7", std::move(context), crop};
    }
    platform_test::TempDir dir;
};

// Checks the returned manifest against the files on disk, then the images against the source
// picture, then the written manifest against the returned one.
TEST_F(EncodeFolder, TheManifestMatchesItsFiles) {
    // 1281 is one pixel wider than the overview allows, so the overview differs in size from the
    // full image. The crop is x, y, width, height: 30 x 40 pixels starting at (10, 20).
    auto result = ab::encode::encode_capture(job(gradient(1281, 720), ab::encode::Crop{10, 20, 30, 40}));
    ASSERT_TRUE(result.has_value()) << result.error();
    const Value& m = *result;
    const std::filesystem::path folder = dir.path() / "captures" / "run" / "7";
    EXPECT_EQ(*m.find("manifest")->as_string(), (folder / "manifest.json").string());
    EXPECT_EQ(*m.find("preferred_image")->as_string(), "overview");
    const auto& files = *m.find("files")->as_array();
    // An assertion that stops the test, because the loop below indexes three entries.
    ASSERT_EQ(files.size(), 3u);
    std::uint64_t total = 0;
    const char* ids[] = {"full", "overview", "crop"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Value& f = files[i];
        EXPECT_EQ(*f.find("id")->as_string(), ids[i]);
        const auto bytes = bytes_of(*f.find("path")->as_string());
        EXPECT_EQ(bytes.size(), *f.find("bytes")->as_u64());
        // The hash is recomputed from the bytes read back from disk, so it covers what was written
        // and not just what was encoded. The 016 keeps leading zeros, which a plain hex print
        // would drop.
        EXPECT_EQ(*f.find("fnv1a64")->as_string(), fmt::format("{:016x}", base::fnv1a64(bytes)));
        EXPECT_EQ(f.find("fnv1a64")->as_string()->size(), 16u);
        total += bytes.size();
    }
    // The total counts the three images only; the manifest does not include its own size.
    EXPECT_EQ(*m.find("total_bytes")->as_u64(), total);
    EXPECT_EQ(db::compact_json(*files[1].find("px")), "[1280,719]");
    EXPECT_EQ(db::compact_json(*files[2].find("source_rect")), "[10,20,30,40]");
    EXPECT_EQ(*files[1].find("mime")->as_string(), "image/jpeg");

    // The full image keeps its pixels and their alpha; the crop is the rectangle.
    auto full = renderer::image::load_png(folder / "full.png");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, gradient(1281, 720));
    auto crop = renderer::image::load_png(folder / "crop.png");
    ASSERT_TRUE(crop.has_value());
    EXPECT_EQ(crop->width, 30u);
    // In the gradient red is x and green is y, so the first pixel of a crop taken at (10, 20) must
    // hold 10 and 20.
    EXPECT_EQ(crop->pixels[0], 10);
    EXPECT_EQ(crop->pixels[1], 20);

    // The manifest file: the same object, keys in order, one final line feed, private files.
    const auto text = bytes_of(folder / "manifest.json");
    const std::string s(text.begin(), text.end());
    EXPECT_TRUE(s.ends_with("}\n") && !s.ends_with("\n\n"));
    auto reread = base::json::parse(s);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread, m);
    // "mode" comes from the job's context and the other keys from the encoder, so these two checks
    // show that both sets are merged into one order. The quotes in the search keep a path such as
    // manifest.json from matching.
    EXPECT_LT(s.find("\"files\""), s.find("\"manifest\""));
    EXPECT_LT(s.find("\"mode\""), s.find("\"total_bytes\""));
    // Each level the encoder had to create is checked, since a private last folder under an open
    // parent would still show its name.
    for (const char* level : {"captures", "captures/run", "captures/run/7"}) {
        EXPECT_EQ(std::filesystem::status(dir.path() / level).permissions(), std::filesystem::perms::owner_all) << level;
    }
    EXPECT_EQ(std::filesystem::status(folder / "full.png").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Runs four jobs in one folder, so what an earlier one wrote has to be cleared before a later one
// is checked for leaving nothing.
TEST_F(EncodeFolder, Refusals) {
    // One pixel past the right edge: refused before the folder exists.
    auto out = ab::encode::encode_capture(job(gradient(64, 32), ab::encode::Crop{1, 0, 64, 1}));
    EXPECT_EQ(out.error(), "crop_outside_frame: no clipping or hidden coverage loss");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "captures"));
    auto two = ab::encode::encode_capture(job(gradient(3000, 1000)));
    ASSERT_TRUE(two.has_value()) << two.error();
    // Without a crop there are just the full image and the overview.
    EXPECT_EQ(two->find("files")->size(), 2u);
    EXPECT_EQ(db::compact_json(*(*two->find("files")->as_array())[1].find("px")), "[1280,427]");

    // Incompressible 4096 x 4096: the full PNG alone passes the 64 MiB budget.
    Rgba8Image noise{4096, 4096, std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4)};
    // The seed is fixed, so each run builds the same pictures. The second picture below draws on
    // from the same generator.
    std::mt19937_64 random(71);
    for (std::size_t i = 0; i < noise.pixels.size(); i += 8) {
        const std::uint64_t r = random();
        std::memcpy(noise.pixels.data() + i, &r, 8);
    }
    // The 3000 x 1000 capture above succeeded and left its images here; without this the checks
    // for absent files would find those.
    std::filesystem::remove_all(dir.path() / "captures");
    auto big = ab::encode::encode_capture(job(std::move(noise)));
    EXPECT_EQ(big.error(), "image_byte_limit");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "captures/run/7/full.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "captures/run/7/overview.jpg"));

    // Noise whose full PNG alone fits the budget and whose overview then does not: nothing is
    // written, where writing as it went left a full.png without a manifest. The rows are cut
    // until the PNG fits, and the case is checked to be that one.
    Rgba8Image nearly{4096, 4096, std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4)};
    // Fresh noise, since the first picture was moved into its job.
    for (std::size_t i = 0; i < nearly.pixels.size(); i += 8) {
        const std::uint64_t r = random();
        std::memcpy(nearly.pixels.data() + i, &r, 8);
    }
    std::size_t png = 0;
    for (;;) {
        png = ab::encode::encode_png_fast(nearly, 4).value().size();  // the same bytes on any count
        if (png < ab::encode::IMAGE_BYTE_BUDGET) break;
        // A row of noise costs about 4096 * 4 = 16384 bytes. The excess divided by that gives the
        // rows to drop, and the extra 2 make up for the rounding and leave a little room. An
        // excess of 20000 bytes drops 1 + 2 = 3 rows. At least two rows go in each round, so the
        // loop moves forward even when the size equals the budget.
        const std::size_t rows = nearly.height - ((png - ab::encode::IMAGE_BYTE_BUDGET) / (4096 * 4) + 2);
        nearly.height = static_cast<std::uint32_t>(rows);
        // Height and pixel buffer must shrink together, as the encoder takes the picture's size
        // from one and its bytes from the other.
        nearly.pixels.resize(std::size_t{4096} * rows * 4);
    }
    const auto [ow, oh] = ab::encode::overview_size(nearly.width, nearly.height);
    // Builds the overview with the encoder's own functions, to learn its size without running a
    // capture.
    const std::size_t jpeg = ab::encode::encode_jpeg(ab::encode::reduce(nearly, ow, oh)).value().size();
    // Guards the setup: if the rows cut left enough room for the JPEG, the capture would rightly
    // succeed and the refusal below would test nothing.
    ASSERT_GT(png + jpeg, ab::encode::IMAGE_BYTE_BUDGET) << "the overview fits beside the full picture";
    auto over = ab::encode::encode_capture(job(std::move(nearly)));
    ASSERT_FALSE(over.has_value()) << "the full picture and its overview fitted the budget";
    EXPECT_EQ(over.error(), "image_byte_limit");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "captures/run/7/full.png"));
}

// The same capture from one worker and from four: the same files, byte for byte, with no
// temporary file left beside them.
TEST_F(EncodeFolder, TheFilesDoNotDependOnTheWorkers) {
    // Contents of the files from the first round, in name order; the second round is compared with
    // them.
    std::vector<std::vector<std::uint8_t>> first;
    for (const std::size_t workers : {1, 4}) {
        // Starts each round from an empty place, so that no file of the round before can pass for
        // a new one.
        std::filesystem::remove_all(dir.path() / "captures");
        auto j = job(gradient(700, 500), ab::encode::Crop{5, 6, 300, 200});
        j.workers = workers;
        auto result = ab::encode::encode_capture(std::move(j));
        ASSERT_TRUE(result.has_value()) << result.error();
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "captures/run/7"))
            names.push_back(e.path().filename().string());
        // A directory iterator gives names in no fixed order, and both the name check and the
        // comparison between rounds go by position.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"crop.png", "full.png", "manifest.json", "overview.jpg"}));
        std::vector<std::vector<std::uint8_t>> files;
        for (const auto& name : names) files.push_back(bytes_of(dir.path() / "captures/run/7" / name));
        if (first.empty()) {
            first = std::move(files);
        } else {
            // The manifest is among the files compared, so it too must not hold anything that
            // changes between runs, such as a time or the worker count.
            EXPECT_EQ(files, first) << "the files of " << workers << " workers";
        }
    }
}

// A file that cannot be written (its temporary name taken by a folder holding a file) fails the capture and
// leaves neither a manifest nor any image under its name nor a temporary file: the manifest
// never names files that are not there.
TEST_F(EncodeFolder, AFailedWriteLeavesNothingBehind) {
    const std::filesystem::path folder = dir.path() / "captures/run/7";
    // One round for each file the capture writes. With manifest.json.tmp blocked the three images
    // have no trouble of their own, yet they must not remain either.
    for (const char* blocked : {"full.png.tmp", "overview.jpg.tmp", "crop.png.tmp", "manifest.json.tmp"}) {
        std::filesystem::remove_all(dir.path() / "captures");
        // A directory cannot be opened as a file for writing, and as it is not empty a plain
        // remove does not clear it away. The block thus lasts through the encoder's own cleanup.
        std::filesystem::create_directories(folder / blocked / "inside");
        auto out = ab::encode::encode_capture(job(gradient(64, 32), ab::encode::Crop{0, 0, 8, 8}));
        ASSERT_FALSE(out.has_value()) << blocked;
        // The error must name the path that failed, so that the caller can tell which file it was.
        EXPECT_NE(out.error().find(blocked), std::string::npos) << out.error();
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{blocked}) << "blocked " << blocked;
    }
}

// The PNG's zlib stream, its IDAT chunks joined, inflated whole: zlib checks the checksum over
// all strips and that the stream ends where the data does.
std::expected<std::vector<std::uint8_t>, std::string> inflate_png(const std::vector<std::uint8_t>& png,
                                                                  std::size_t expected_bytes) {
    std::vector<std::uint8_t> stream;
    // Skips the 8-byte PNG signature and then walks the chunks: 4 bytes of length, 4 of type, the
    // data and 4 of checksum, so each step is 12 plus the length. A tail shorter than 12 bytes
    // ends the walk.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // Chunk lengths are stored with the highest byte first.
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
            stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    // The spare byte lets a stream that is one byte too long inflate and show up as a wrong size;
    // a longer one makes zlib report a full buffer.
    std::vector<std::uint8_t> out(expected_bytes + 1);
    // Goes in as the room in the buffer and comes back as the number of bytes inflated.
    uLongf size = out.size();
    const int rc = uncompress(out.data(), &size, stream.data(), stream.size());
    if (rc != Z_OK) return std::unexpected(fmt::format("zlib {}", rc));
    out.resize(size);
    return out;
}

// The picture is compressed in strips that are joined into one stream. The cases sit on the edges
// of that split, and each is read back twice: by the project's own reader for the pixels and by
// zlib for the raw rows.
TEST(CapturePng, StripsJoinIntoOnePng) {
    // The strip height depends on the row width, so the edge cases are derived from it and stay on
    // the edge if the strip size changes.
    const std::uint32_t rows = renderer::image::PngStrips::rows_per_strip(40);
    struct Case {
        std::uint32_t width, height;
        bool noise;
        const char* what;
    };
    const Case cases[] = {
        {1, 1, false, "one pixel"},
        {3, 1, false, "one row"},
        {1, 300, false, "one column"},
        {40, rows, false, "exactly one strip"},
        {40, rows + 1, false, "one row past the first strip"},
        {40, 3 * rows - 1, true, "three strips of noise"},
        {32768, 3, false, "one row a strip, each primed with the row before"},
        {1280, 720, false, "the window"},
    };
    std::mt19937 random(3);
    for (const Case& c : cases) {
        Rgba8Image img = gradient(c.width, c.height);
        // A step of 7 shares no factor with the 4 channels, so the light noise falls on each
        // channel in turn. It adds 0 to 4, which leaves the gradient largely in place, while the
        // noise case adds a random byte everywhere.
        for (std::size_t i = 0; i < img.pixels.size(); ++i) {
            // Noise where asked, else a little of it, so that the rows take more than one filter.
            if (c.noise || i % 7 == 0)
                img.pixels[i] = static_cast<std::uint8_t>(img.pixels[i] + (c.noise ? random() : random() % 5));
        }
        // The output of a single worker is the reference for the others.
        auto one = ab::encode::encode_png_fast(img, 1);
        ASSERT_TRUE(one.has_value()) << c.what << ": " << one.error();
        for (const std::size_t workers : {2, 5}) {
            EXPECT_EQ(ab::encode::encode_png_fast(img, workers).value(), *one) << c.what << ", " << workers << " workers";
        }
        auto decoded = renderer::image::decode_png(*one);
        ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().message;
        EXPECT_TRUE(*decoded == img) << c.what;
        // A raw PNG row is its filter byte followed by 4 bytes a pixel: 161 bytes for a width of
        // 40.
        const std::size_t stride = 1 + std::size_t{c.width} * 4;
        auto raw = inflate_png(*one, stride * c.height);
        ASSERT_TRUE(raw.has_value()) << c.what << ": " << raw.error();
        EXPECT_EQ(raw->size(), stride * c.height) << c.what;
        // Only the window-sized case is asked about its filters; a picture of one row could not
        // show two of them.
        if (c.width == 1280) {
            std::set<std::uint8_t> filters;
            // The first byte of each raw row is its filter number: 0 None, 1 Sub, 2 Up, 3 Average,
            // 4 Paeth.
            for (std::size_t y = 0; y < c.height; ++y) filters.insert((*raw)[y * stride]);
            EXPECT_GE(filters.size(), 2u) << "the rows' filters are chosen row by row";
            // Only None, Sub and Up: the reader undoes Average and Paeth far more slowly.
            EXPECT_LE(*filters.rbegin(), 2u) << "a row filtered with Average or Paeth";
        }
    }
    EXPECT_EQ(ab::encode::encode_png_fast(Rgba8Image{0, 5, {}}).error(), "png: image width or height is zero");
}

// The machine's queue files in a folder of their own: the marker, state.json and the lock file.
class QueueFiles : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::create_directories(dir.path() / "src/tools/pcq");
        platform_test::put(dir.path() / std::string(ab::queue::MARKER), "marker\n");
        std::filesystem::create_directories(dir.path() / "build/pcq");
        std::filesystem::create_directories(dir.path() / "deep/er");
        // Two levels below the folder with the marker, so an admission has to find the root by
        // looking upwards from the current directory.
        std::filesystem::current_path(dir.path() / "deep/er");
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        ::unsetenv("TZN_PCQ_DIR");
        platform_test::put(lock_path(), "");
    }
    void TearDown() override {
        // Leaves the temporary folder before the `dir` member is destroyed and removes it.
        std::filesystem::current_path(old_cwd);
        ::unsetenv("TMPDIR");
    }
    // The lock file lies directly in the folder TMPDIR names, apart from the state under
    // build/pcq.
    std::filesystem::path lock_path() const { return dir.path() / std::string(ab::queue::LOCK_FILE); }

    // Writes the whole state file anew with this one ticket, so an earlier ticket is gone. The key
    // goes into the JSON unescaped and must be plain text.
    void ticket(const std::string& key, const std::string& fields) {
        platform_test::put(dir.path() / "build/pcq/state.json", R"({"tickets":{")" + key + R"(":{)" + fields + "}}}");
    }
    // The fields of a ticket that is admitted when `hb_age` is small. A negative age puts the beat
    // in the future. The target pid is passed as text so that a test can write a number in another
    // form, such as one ending in ".0".
    std::string fields(double hb_age, const std::string& target_pid = "") const {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Written in whole milliseconds rounded down, so the beat is at least `hb_age` old when
        // it is read (rounded to nearest, 5.0 could read as 4.9996 and be admitted).
        const double hb = std::floor((now - hb_age) * 1000.0) / 1000.0;
        // Both pids are this process: it is the capture's target and, as the ticket's own pid, a
        // process sure to be running.
        return fmt::format(R"("kind":"measure","state":"run","bridge_target_pid":{},"bridge_run_id":"{}","hb":{:.3f},"pid":{})",
                           target_pid.empty() ? std::to_string(::getpid()) : target_pid, run, hb, ::getpid());
    }
    // The admitted ticket lives only for this call and gives its slot back on return, which is why
    // one admission after another can get slot 1.
    std::string admit(const std::string& key) {
        auto t = ab::queue::capture_queue_admission(key, run);
        return t ? "slot " + std::to_string(t->slot()) : std::to_string(t.error().code) + " " + t.error().message;
    }

    platform_test::TempDir dir;
    std::filesystem::path old_cwd;
    std::string run = "0123456789abcdef0123456789abcdef";
};

TEST_F(QueueFiles, AdmissionTable) {
    const std::string invalid = "-32000 queue_admission_invalid: capture never started";
    ticket("k", fields(0.1));
    EXPECT_EQ(admit("k"), "slot 1");
    EXPECT_EQ(admit(""), "-32602 admission ticket required");
    // Key lengths from 1 to 100 are accepted; 101 is refused for its length before the state
    // matters.
    EXPECT_EQ(admit(std::string(101, 'k')), "-32602 admission ticket required");
    ticket(std::string(100, 'k'), fields(0.1));
    EXPECT_EQ(admit(std::string(100, 'k')), "slot 1");
    // The beat's exact limits are the ticket reader's (below, on a fixed clock): here only ages a
    // stalled test cannot carry across them, as a slower admission only makes a beat older.
    ticket("k", fields(5.0));
    EXPECT_EQ(admit("k"), invalid);
    ticket("k", fields(-60.0));  // a heartbeat from the future
    EXPECT_EQ(admit("k"), invalid);
    // The right number written as a fraction is refused: the pid must be a JSON integer.
    ticket("k", fields(0.1, std::to_string(::getpid()) + ".0"));
    EXPECT_EQ(admit("k"), invalid);
    ticket("k", fields(0.1));
    EXPECT_EQ(admit("other"), invalid);
    // The file still holds the ticket for the old run id, so a ticket issued for one run does not
    // admit another.
    run = "ffffffffffffffffffffffffffffffff";
    EXPECT_EQ(admit("k"), invalid);
    platform_test::put(dir.path() / "build/pcq/state.json", "{not json");
    EXPECT_TRUE(admit("k").starts_with("-32000 queue_state: ")) << admit("k");
    // One byte over the limit. The size has its own message, so the text is not handed to the JSON
    // parser first.
    platform_test::put(dir.path() / "build/pcq/state.json", std::string(ab::queue::MAX_STATE_BYTES + 1, ' '));
    EXPECT_EQ(admit("k"), "-32000 queue_state_size");
    std::filesystem::remove(dir.path() / "build/pcq/state.json");
    EXPECT_TRUE(admit("k").starts_with("-32000 queue_lock: ")) << admit("k");
    std::filesystem::remove(lock_path());
    EXPECT_TRUE(admit("k").starts_with("-32000 queue_lock: ")) << admit("k");

    // TZN_PCQ_DIR moves the state, not the root.
    platform_test::put(lock_path(), "");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    ::setenv("TZN_PCQ_DIR", (dir.path() / "elsewhere").c_str(), 1);
    EXPECT_TRUE(admit("k").starts_with("-32000 queue_lock: ")) << "the state is looked for in TZN_PCQ_DIR";
    // No marker lies at or above the root directory. TZN_PCQ_DIR is still set, so it does not
    // spare the search for the root.
    std::filesystem::current_path("/");
    EXPECT_EQ(admit("k"), "-32000 queue_root_missing");
    ::unsetenv("TZN_PCQ_DIR");
}

TEST_F(QueueFiles, SlotsAreHeldUntilReleased) {
    ticket("k", fields(0.1));
    // Keeps the descriptors open, and with them the locks on the slots, until the test ends.
    std::vector<platform::UniqueFd> others;
    for (std::uint64_t slot = 1; slot <= 15; ++slot) {
        // Each slot is locked through a descriptor of its own. Holder and admission are the same
        // process here, so the test relies on locks that conflict between descriptors; locks owned
        // by the process as a whole would not block each other.
        auto fd = platform::open_existing_lock_file(lock_path());
        ASSERT_TRUE(fd.has_value());
        ASSERT_TRUE(platform::try_lock_byte(fd->get(), slot).value());
        others.push_back(std::move(*fd));
    }
    auto last = ab::queue::capture_queue_admission("k", run);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->slot(), 16u);
    // `last` still holds slot 16, so a valid ticket finds no slot left.
    EXPECT_EQ(admit("k"), "-32000 queue_capture_slots_full");
    // A refused admission gives its slot back at once.
    last->release();
    ticket("k", fields(9.0));
    EXPECT_EQ(admit("k"), "-32000 queue_admission_invalid: capture never started");
    ticket("k", fields(0.1));
    // Slot 16 is the only free one, so getting it again shows that the refusal just before did not
    // keep it.
    EXPECT_EQ(admit("k"), "slot 16");
}

// Tests the check on plain text, with the time and the test for a live process passed in, so no
// file, clock or real process can blur the limits.
TEST(QueueState, TheTicketReader) {
    // Only pid 42 counts as running.
    const auto running = [](std::int64_t pid) { return pid == 42; };
    // The run id, the target pid and the present time that the ticket is measured against.
    const ab::queue::Expected expected{"r", 7, 1000.0};
    const auto check = [&](const std::string& text) {
        auto ok = ab::queue::check_queue_state(text, "k", expected, running);
        return ok ? std::string("ok") : ok.error().message;
    };
    const std::string good = R"({"tickets":{"k":{"kind":"measure","state":"run","bridge_target_pid":7,"bridge_run_id":"r","hb":999.5,"pid":42}}})";
    EXPECT_EQ(check(good), "ok");
    const std::string invalid = "queue_admission_invalid: capture never started";
    // The heartbeat's age, now 1000: from 0 up to just under five seconds.
    const auto beat = [&](const char* hb) {
        return check(std::string(R"({"tickets":{"k":{"kind":"measure","state":"run","bridge_target_pid":7,"bridge_run_id":"r","hb":)") + hb +
                     R"(,"pid":42}}})");
    };
    EXPECT_EQ(beat("1000.0"), "ok");
    // An age of 4.999 seconds passes; the next line's age of exactly 5 does not.
    EXPECT_EQ(beat("995.001"), "ok");
    EXPECT_EQ(beat("995.0"), invalid);
    EXPECT_EQ(beat("1000.5"), invalid) << "a heartbeat from the future";
    // The first five differ from the good ticket in one field each: a pid that is not running, a
    // pid written as a fraction, a heartbeat as text, another state and another kind. The rest
    // have the wrong shape and must be refused in the same words, without a crash or a parse
    // error.
    for (const char* text : {
             R"({"tickets":{"k":{"kind":"measure","state":"run","bridge_target_pid":7,"bridge_run_id":"r","hb":999.5,"pid":43}}})",
             R"({"tickets":{"k":{"kind":"measure","state":"run","bridge_target_pid":7,"bridge_run_id":"r","hb":999.5,"pid":42.0}}})",
             R"({"tickets":{"k":{"kind":"measure","state":"run","bridge_target_pid":7,"bridge_run_id":"r","hb":"999.5","pid":42}}})",
             R"({"tickets":{"k":{"kind":"measure","state":"wait","bridge_target_pid":7,"bridge_run_id":"r","hb":999.5,"pid":42}}})",
             R"({"tickets":{"k":{"kind":"look","state":"run","bridge_target_pid":7,"bridge_run_id":"r","hb":999.5,"pid":42}}})",
             R"({"tickets":{"k":[]}})", R"({"tickets":[]})", R"([])", R"({})"}) {
        EXPECT_EQ(check(text), invalid) << text;
    }
}

TEST(ProcessLiveness, OnlyLiveIdsRun) {
    EXPECT_TRUE(platform::process_running(::getpid()));
    EXPECT_FALSE(platform::process_running(0));  // kill(0, 0) would succeed: a process group
    EXPECT_FALSE(platform::process_running(-1));
    // 2^40 does not fit a 32-bit pid. Cut down to 32 bits it would become 0, the process group
    // case above, so the range has to be checked before any narrowing.
    EXPECT_FALSE(platform::process_running(std::int64_t{1} << 40));
    // A child that has ended but not been reaped is a zombie: not running.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // The child ends in its own time, so the test polls for it; the deadline turns a wrong answer
    // into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (platform::process_running(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // This must come before waitpid: once reaped the pid is gone, and the check would no longer be
    // about a zombie. A bare kill(pid, 0) still succeeds on a zombie.
    EXPECT_FALSE(platform::process_running(child)) << "the ended child's zombie";
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The request side in an app with a window's facts and a served endpoint.
class CaptureRequests : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        // The temporary folder has no queue marker, so a request that gets as far as the queue
        // stops at queue_root_missing.
        std::filesystem::current_path(dir.path());
        app.init_state(game::replication::ClientState::Disconnected);
        ASSERT_TRUE(ab::install_agent_bridge(app, "cap").has_value());
        app.insert_resource(client::app::PrimaryWindow{});
        // The size that requests are checked against; tests overwrite it to reach the size
        // refusals.
        app.insert_resource(client::app::PresentedSize{1280, 720});
    }
    void TearDown() override { std::filesystem::current_path(old_cwd); }
    // Goes through the same dispatch by method name as a real request. The parse result is not
    // checked, so `params` must be valid JSON.
    db::MethodResult capture(std::string_view params) {
        auto v = base::json::parse(params);
        return db::dispatch_bridge_method(app.world(), "view.capture", *v);
    }
    platform_test::TempDir dir;
    std::filesystem::path old_cwd;
    // Declared after `dir`, so it is destroyed first, while its folder still exists.
    engine::App app;
};

TEST_F(CaptureRequests, RefusedBeforeAnyWork) {
    struct Case {
        const char* params;
        std::string expect;
    };
    // The limits: 1025 * 1024 = 1049600 is over 1048576, while 1024 * 1024 meets it exactly and
    // gets as far as the missing ticket, and 4294967296 is 2^32, one past what 32 bits hold. The
    // last row passes the checks on its parameters and stops at the queue.
    const Case cases[] = {
        {R"({"mode":"after_action"})", "-32000 unsupported_capability: exact after_action render readiness unavailable"},
        {R"({"crop":[0,0,1]})", "-32602 crop: [x,y,width,height]"},
        {R"({"crop":[0,0,-1,1]})", "-32602 crop: nonnegative pixel integers"},
        {R"({"crop":[0,0,4294967296,1]})", "-32602 crop: nonnegative pixel integers"},
        {R"({"crop":[0,0,1025,1024]})", "-32602 crop: 1..1048576 pixels; split larger detail regions explicitly"},
        {R"({"crop":[0,0,0,1]})", "-32602 crop: 1..1048576 pixels; split larger detail regions explicitly"},
        {R"({"mode":5,"crop":[0,0,1024,1024]})", "-32602 admission ticket required"},
        {R"({"size":1})", "-32602 unknown param `size`; this method takes mode, crop, expect, admission"},
        {R"({"admission":"k"})", "-32000 queue_root_missing"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(capture(c.params)), c.expect) << c.params;
    // 4097 * 4096 is 16781312, one column over 4096 * 4096 = 16777216. The request carries no
    // ticket, so the size is checked before the admission.
    app.world().resource_mut<client::app::PresentedSize>() = {4097, 4096};
    EXPECT_EQ(outcome(capture("{}")), "-32000 capture_size: window exceeds 16 megapixels or is empty");
    app.world().resource_mut<client::app::PresentedSize>() = {0, 720};
    EXPECT_EQ(outcome(capture("{}")), "-32000 capture_size: window exceeds 16 megapixels or is empty");
    // The size is still the empty one from above, yet the answer is capture_busy: a running
    // capture is looked for before the size.
    app.world().resource_mut<ab::Bridge>().active_capture = 3;
    EXPECT_EQ(outcome(capture("{}")), "-32000 capture_busy: readback or encoding still active");
    // None of the refusals may leave an operation behind, as no result would ever settle it.
    EXPECT_TRUE(app.world().resource<ab::Bridge>().operations.empty());
}

// Follows one capture from running through its timeout to the late result, then a second that
// fails outright, and reads the records back through operation.status.
TEST_F(CaptureRequests, SettlingAndTheTimeout) {
    ab::Bridge& b = app.world().resource_mut<ab::Bridge>();
    const auto id = *ab::begin_operation(b);
    b.active_capture = id;
    // Neither a result nor the time limit has been reached, so polling must leave the record
    // alone.
    ab::capture::poll_capture_results(app.world());
    EXPECT_EQ(b.operations.at(id).state, "running");
    // Moves the start 31 seconds back, which puts the operation past its time limit without
    // waiting.
    b.operations.at(id).started -= std::chrono::seconds(31);
    ab::capture::poll_capture_results(app.world());
    EXPECT_EQ(b.operations.at(id).state, "failed");
    EXPECT_EQ(db::compact_json(b.operations.at(id).result), R"({"error":"capture_timeout","slot_retained_until_cleanup":true})");
    EXPECT_EQ(b.active_capture, id);  // the slot stays until the late result
    // Stands in for the encoder's side of the capture: the test holds the sender and the bridge
    // the receiver that polling reads.
    auto [sender, receiver] = base::channel<ab::CaptureMessage>();
    b.capture_results = std::move(receiver);
    ASSERT_TRUE(sender.send(ab::CaptureMessage{id, Value::object()}));
    ab::capture::poll_capture_results(app.world());
    // The late message frees the slot and drops the channel, so the next capture can begin, even
    // though its content no longer counts.
    EXPECT_FALSE(b.active_capture.has_value());
    EXPECT_FALSE(b.capture_results.has_value());
    EXPECT_EQ(b.operations.at(id).state, "failed");  // a finished record keeps its ending

    const auto next = *ab::begin_operation(b);
    b.active_capture = next;
    // Settles directly, without channel or polling; the error text becomes the record's result as
    // it is.
    ab::capture::settle_capture_ticket(app.world(), next, std::unexpected(std::string("image_byte_limit")));
    EXPECT_EQ(db::compact_json(b.operations.at(next).result), R"({"error":"image_byte_limit"})");

    // operation.status is scoped to this run.
    const std::string status = R"({"operation_id":)" + std::to_string(next) + R"(,"run_id":")" + b.run_id + "\"}";
    auto read = db::dispatch_bridge_method(app.world(), "operation.status", *base::json::parse(status));
    ASSERT_TRUE(read.has_value()) << outcome(read);
    EXPECT_EQ(*read->find("state")->as_string(), "failed");
    // The run id is compared before the operation is looked up: a record kept under the same
    // number in another run must not be mistaken for this one.
    EXPECT_EQ(outcome(db::dispatch_bridge_method(app.world(), "operation.status",
                                                 *base::json::parse(R"({"operation_id":1,"run_id":"x"})"))),
              "-32000 session_changed: use this client's run_id");
    EXPECT_EQ(outcome(db::dispatch_bridge_method(
                  app.world(), "operation.status",
                  *base::json::parse(R"({"operation_id":99,"run_id":")" + b.run_id + "\"}"))),
              "-32000 operation_missing: unknown or expired result");
    // 1.0 is refused although it equals 1: the id must be written as an integer.
    EXPECT_EQ(outcome(db::dispatch_bridge_method(
                  app.world(), "operation.status",
                  *base::json::parse(R"({"operation_id":1.0,"run_id":")" + b.run_id + "\"}"))),
              "-32602 operation_id must be an unsigned integer");
}

}  // namespace

}  // namespace client_agent_bridge_capture_test
