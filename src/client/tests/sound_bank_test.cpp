/*
 * Covers the sound bank from file bytes to a playable voice, on small WAV files and manifests
 * written to a scratch folder. Decoding is checked on its own first. Then read_sound_manifest
 * turns a JSON manifest into slots, a byte total and warnings, and SoundBank::install takes that
 * result over. Before this, voice_from_bank returns nothing; afterwards the bank picks one of a
 * slot's files and jitters pitch and gain by the seed. Faults in a manifest or sample end as
 * warning texts, many of them compared word for word, so rewording one means changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "client/sound/bank.hpp"
#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace client_sound_bank_test {

namespace {

using namespace client::sound;
namespace fs = std::filesystem;

// A PCM WAV file of `frames` frames of a ramp.
std::vector<std::uint8_t> wav(std::uint16_t channels, std::uint16_t bits, std::uint32_t frames, std::uint32_t rate = 48000) {
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // For 480 mono 16-bit frames, data is 480 * 1 * 2 = 960 bytes. The size after RIFF is then 36
    // + 960 = 996, as it leaves out the first 8 of the 44 header bytes.
    const std::uint32_t data = frames * channels * (bits / 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * (bits / 8));
    u16(static_cast<std::uint16_t>(channels * (bits / 8)));
    u16(bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(data);
    // `i` runs over interleaved samples, not frames. 8-bit WAV samples are unsigned with 128 as
    // silence, so that ramp goes from 128 to 191; the 16-bit ramp steps by 7.
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
        if (bits == 8) {
            out.push_back(static_cast<std::uint8_t>(128 + i % 64));
        } else {
            u16(static_cast<std::uint16_t>(i * 7));
        }
    }
    return out;
}

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(SoundDecode, KeepsOnlyOneOrTwoChannelSixteenBitPcm) {
    const auto mono = audio::decode_sound_file(wav(1, 16, 100, 44100));
    ASSERT_TRUE(mono.has_value()) << mono.error().message;
    EXPECT_EQ(mono->channels, 1U);
    EXPECT_EQ(mono->rate, 44100U);
    EXPECT_EQ(mono->frame_count, 100U);
    // bytes() counts two bytes per sample, 100 * 1 * 2 = 200. Samples are scaled by 1/32768, so
    // the ramp's second value of 7 reads as about 0.00021.
    EXPECT_EQ(mono->bytes(), 200U);
    EXPECT_NEAR(mono->frames[1], 7.0F / 32768.0F, 1e-7F);
    const auto stereo = audio::decode_sound_file(wav(2, 16, 50));
    ASSERT_TRUE(stereo.has_value());
    EXPECT_EQ(stereo->frames.size(), 100U);

    const auto eight = audio::decode_sound_file(wav(1, 8, 100));
    ASSERT_FALSE(eight.has_value());
    EXPECT_TRUE(eight.error().message.starts_with("not 16-bit PCM (")) << eight.error().message;
    EXPECT_NE(eight.error().message.find("8 bit"), std::string::npos) << eight.error().message;
    EXPECT_FALSE(audio::decode_sound_file(wav(3, 16, 10)).has_value());
    const std::vector<std::uint8_t> junk(100, 0x41);
    EXPECT_FALSE(audio::decode_sound_file(junk).has_value());
    EXPECT_FALSE(audio::decode_sound_file({}).has_value());
    // A header that claims far more frames than any effect: refused before anything is reserved.
    auto huge = wav(2, 16, 4);
    const std::uint32_t claim = 0xFFFFFFF0U;
    // Offset 40 is where the header from wav() keeps its data size. The claim is nearly 4 GiB,
    // while 4 * 2 * 2 = 16 bytes follow. Both a refusal and a result cut to the real frames pass.
    std::memcpy(huge.data() + 40, &claim, 4);
    const auto refused = audio::decode_sound_file(huge);
    if (refused) {
        EXPECT_LE(refused->frame_count, 4U) << "only the frames that are there";
    }
}

// A scratch folder emptied and refilled on construction, so files from an earlier run can't
// satisfy a later one. root must stay declared before manifest, whose initialiser reads it.
// outside.wav is itself decodable, so only the path rule can keep it out. Each test writes its own
// manifest.
struct BankFolder {
    fs::path root = test_scratch::own_folder(TZN_TEST_SCRATCH, "sound_bank");
    fs::path manifest = root / "sound" / "manifest.json";
    BankFolder() {
        fs::remove_all(root);
        write(root / "sound" / "a.wav", wav(1, 16, 480));
        write(root / "sound" / "b.wav", wav(2, 16, 960));
        write(root / "sound" / "c.wav", wav(1, 16, 240));
        write(root / "sound" / "eight.wav", wav(1, 8, 100));
        write(root / "outside.wav", wav(1, 16, 10));
    }
};

TEST(SoundManifest, ReadsItsSlotsAndWarnsOfWhatItLeavesOut) {
    BankFolder dir;
    write_text(dir.manifest, R"({"format": 1, "slots": {
        "ui.open": {"category": "ui", "files": [{"path": "a.wav"}, {"path": "missing.wav"}], "gain_db": -3,
                    "loop": "yes"},
        "break.rock": {"category": "ui", "files": ["a.wav", {"path": "b.wav"}, {"path": "c.wav"}, {"nopath": 1}],
                       "ref_m": 8, "max_m": "far"},
        "fuse": {"category": "world", "files": [{"path": "a.wav"}], "loop": true},
        "ui.close": {"category": "world", "files": [{"path": "eight.wav"}]},
        "bed.hard": {"category": "music", "files": [{"path": "a.wav"}]},
        "no.such": {"category": "ui"},
        "drip": {"category": "water", "files": [{"path": "../outside.wav"}, {"path": "/etc/passwd"}]}
    }})");
    ManifestLoad load = read_sound_manifest(dir.manifest);
    const std::string m = dir.manifest.string();
    const std::string folder = (dir.root / "sound").string();
    // Warnings come out by slot name, not in manifest order: ui.close stands before ui.open here.
    // A wrong type for loop or max_m and a malformed file entry give no warning at all.
    const std::vector<std::string> expected{
        "sound: manifest " + m + ": slot bed.hard has no valid category; ignored",
        "sound: " + folder + "/../outside.wav (slot drip): the path leaves the manifest's folder; left out",
        "sound: /etc/passwd (slot drip): the path leaves the manifest's folder; left out",
        "sound: manifest " + m + ": unknown slot no.such ignored",
        "sound: " + folder + "/eight.wav (slot ui.close): not 16-bit PCM (Unsigned 8 bit PCM); left out",
        "sound: " + folder + "/missing.wav (slot ui.open): No such file or directory; left out",
    };
    EXPECT_EQ(load.warnings, expected);
    const auto rock = *sound_id("break.rock");
    ASSERT_TRUE(load.slots[rock].has_value());
    EXPECT_EQ(load.slots[rock]->category, 4U) << "break.rock on the Ui bus";
    EXPECT_EQ(load.slots[rock]->files.size(), 2U) << "plain strings and objects without a path are skipped";
    EXPECT_EQ(load.slots[rock]->ref_m, 8.0F);
    EXPECT_EQ(load.slots[rock]->max_m, 96.0F) << "a wrong type takes the default";
    const auto open = *sound_id("ui.open");
    EXPECT_EQ(load.slots[open]->gain_db, -3.0F);
    EXPECT_FALSE(load.slots[open]->looping);
    EXPECT_TRUE(load.slots[*sound_id("fuse")]->looping);
    // Counted per slot, not per file on disk: a.wav belongs to ui.open and fuse and counts twice.
    // 960 + 3840 + 480 + 960 = 6240 bytes, which install prints as 0.01 MB.
    EXPECT_EQ(load.total_bytes, 480U * 2 + 960U * 4 + 240U * 2 + 480U * 2);

    // install gets the load by move, so whatever is read from `load` has to be checked before this
    // point.
    SoundBank bank;
    EXPECT_EQ(bank.install(std::move(load)), "sound: bank 3 slots, 4 files, 0.01 MB");
    EXPECT_FALSE(bank.slot(*sound_id("ui.close")).has_value()) << "a slot whose files all failed stays empty";
    // The text is written only on a slot's first miss, and the string is cleared in between to
    // show that. missing() still counts both misses.
    std::string warning;
    EXPECT_FALSE(bank.voice_from_bank(*sound_id("ui.close"), 1, {}, &warning).has_value());
    EXPECT_EQ(warning, "sound: slot ui.close has no files in the bank");
    warning.clear();
    EXPECT_FALSE(bank.voice_from_bank(*sound_id("ui.close"), 2, {}, &warning).has_value());
    EXPECT_EQ(warning, "") << "warned once";
    EXPECT_EQ(bank.missing(), 2U);
}

TEST(SoundManifest, ABrokenManifestLeavesAnEmptyBank) {
    BankFolder dir;
    struct Case {
        std::string text;
        std::string error;
    };
    // A negative format is reported as None, like an absent one, whereas 2 is readable and merely
    // not the expected 1. Whatever the fault, the outcome is one warning and no filled slot.
    const Case cases[] = {
        {R"({"format": 2, "slots": {}})", "format Some(2), expected 1"},
        {R"({"slots": {}})", "format None, expected 1"},
        {R"({"format": -1, "slots": {}})", "format None, expected 1"},
        {R"({"format": 1, "slots": []})", "no slots object"},
    };
    for (const Case& c : cases) {
        write_text(dir.manifest, c.text);
        const ManifestLoad load = read_sound_manifest(dir.manifest);
        ASSERT_EQ(load.warnings.size(), 1U) << c.text;
        EXPECT_EQ(load.warnings[0], "sound: manifest " + dir.manifest.string() + ": " + c.error + "; empty bank");
        for (const auto& s : load.slots) EXPECT_FALSE(s.has_value());
    }
    write_text(dir.manifest, "{\"format\": 1,\n  \"slots\": {,}}");
    const auto bad = read_sound_manifest(dir.manifest);
    ASSERT_EQ(bad.warnings.size(), 1U);
    EXPECT_NE(bad.warnings[0].find(" at line 2 column "), std::string::npos) << bad.warnings[0];
    EXPECT_TRUE(bad.warnings[0].ends_with("; empty bank"));
    const auto none = read_sound_manifest(dir.root / "nothing.json");
    EXPECT_EQ(none.warnings.at(0), "sound: manifest " + (dir.root / "nothing.json").string() +
                                       ": No such file or directory; empty bank");
}

// A folder in a file's place and a file past the size a sample or manifest can have: each one
// warning, nothing thrown and nothing of the oversized file held. Sparse files keep it cheap.
TEST(SoundManifest, AFolderOrAnOversizedFileIsOneWarning) {
    BankFolder dir;
    const fs::path sound = dir.root / "sound";
    fs::create_directories(sound / "folder.wav");
    {
        // The temporary stream closes at the end of its statement, before resize_file, which needs
        // an existing file. One byte over the limit is the smallest size that must be refused.
        std::ofstream(sound / "huge.wav").put('R');
        fs::resize_file(sound / "huge.wav", audio::MAX_SAMPLE_FILE_BYTES + 1);
    }
    write_text(dir.manifest, R"({"format": 1, "slots": {
        "ui.open": {"category": "ui", "files": [{"path": "folder.wav"}, {"path": "a.wav"}]},
        "ui.close": {"category": "ui", "files": [{"path": "huge.wav"}, {"path": "c.wav"}]}
    }})");
    const ManifestLoad load = read_sound_manifest(dir.manifest);
    const std::string folder = sound.string();
    const std::vector<std::string> expected{
        "sound: " + folder + "/huge.wav (slot ui.close): larger than " + std::to_string(audio::MAX_SAMPLE_FILE_BYTES) +
            " B; left out",
        "sound: " + folder + "/folder.wav (slot ui.open): Is a directory; left out",
    };
    EXPECT_EQ(load.warnings, expected);
    EXPECT_EQ(load.total_bytes, 480U * 2 + 240U * 2) << "the slots keep their other files";

    struct Case {
        const char* what;
        // Returns nothing because ASSERT_EQ leaves its function with a bare return; inside a
        // lambda it ends only that lambda, not the test.
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const Case manifests[] = {
        {"folder", [](const fs::path& m) { fs::create_directories(m); }, "Is a directory"},
        // Refused, not waited on for a writer.
        {"named pipe", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }, "not a regular file"},
        {"oversized",
         [](const fs::path& m) {
             std::ofstream(m).put('{');
             fs::resize_file(m, MAX_MANIFEST_BYTES + 1);
         },
         "larger than " + std::to_string(MAX_MANIFEST_BYTES) + " B"},
    };
    for (const Case& c : manifests) {
        // The path must be free for the next step: mkfifo fails on an existing name, and
        // create_directories on a regular file. remove_all clears a folder, a pipe or a file
        // alike.
        fs::remove_all(dir.manifest);
        c.make(dir.manifest);
        const ManifestLoad bad = read_sound_manifest(dir.manifest);
        EXPECT_EQ(bad.warnings, std::vector<std::string>{"sound: manifest " + dir.manifest.string() + ": " + c.error +
                                                         "; empty bank"})
            << c.what;
        for (const auto& slot : bad.slots) EXPECT_FALSE(slot.has_value()) << c.what;
    }
}

TEST(SoundBank, VariantsNeverRepeatAndJitterFollowsTheSeed) {
    BankFolder dir;
    write_text(dir.manifest, R"({"format": 1, "slots": {
        "break.rock": {"category": "world", "files": [{"path": "a.wav"}, {"path": "c.wav"}]},
        "break.wood": {"category": "world", "files": [{"path": "a.wav"}, {"path": "b.wav"}, {"path": "c.wav"}]},
        "fuse": {"category": "world", "files": [{"path": "a.wav"}], "loop": true, "gain_db": -2}
    }})");
    SoundBank bank;
    EXPECT_FALSE(bank.voice_from_bank(0, 1, {}).has_value()) << "nothing plays before the bank is in";
    (void)bank.install(read_sound_manifest(dir.manifest));
    // The choice depends on the bank's earlier picks as well as the seed. With two files, not
    // repeating means strict alternation. With three, differing from the last two picks leaves a
    // single file, so the order becomes a fixed cycle such as 0, 2, 1, 0, 2, 1.
    std::vector<std::uint16_t> two, three;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        two.push_back(bank.voice_from_bank(*sound_id("break.rock"), seed * 7919, {})->start.variant);
        three.push_back(bank.voice_from_bank(*sound_id("break.wood"), seed * 104729, {})->start.variant);
    }
    for (std::size_t i = 1; i < two.size(); ++i) EXPECT_NE(two[i], two[i - 1]) << i;
    for (std::size_t i = 2; i < three.size(); ++i) {
        EXPECT_NE(three[i], three[i - 1]) << i;
        EXPECT_NE(three[i], three[i - 2]) << i;
    }

    // `bank` already remembers 200 picks, so the comparison needs two new banks: with equal
    // history, seed and request, pitch and gain must come out identical.
    SoundBank again;
    (void)again.install(read_sound_manifest(dir.manifest));
    StartRequest req;
    req.time_s = 2.0;
    req.delay_s = 0.25;
    req.speed = 2.0F;
    req.gain_offset_db = -6.0F;
    const auto a = again.voice_from_bank(*sound_id("break.rock"), 42, req);
    SoundBank third;
    (void)third.install(read_sound_manifest(dir.manifest));
    const auto b = third.voice_from_bank(*sound_id("break.rock"), 42, req);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->start.rate, b->start.rate);
    EXPECT_EQ(a->gain_db, b->gain_db);
    // The start is time plus delay, 2.0 + 0.25. Below, the rate may stray from 2 by 2 *
    // (2^(0.5/12) - 1), about 0.059, and the gain may lie between -7.5 and -4.5 dB.
    EXPECT_EQ(a->start.at_s, 2.25);
    // A half-semitone of pitch jitter and 1.5 dB of gain jitter around the request's.
    EXPECT_NEAR(a->start.rate, 2.0, 2.0 * (std::pow(2.0, 0.5 / 12.0) - 1.0) + 1e-9);
    EXPECT_NEAR(a->gain_db, -6.0F, 1.5F);
    // The fuse slot loops, so the request's 2.25 s is passed over in favour of the clock last
    // given to the bank.
    again.set_clock(9.5);
    const auto loop = again.voice_from_bank(*sound_id("fuse"), 3, req);
    EXPECT_EQ(loop->start.at_s, 9.5) << "a loop starts at the clock";
    EXPECT_TRUE(loop->start.looping);
}

}  // namespace

}  // namespace client_sound_bank_test
