// The voice engine's frame with 576 voices held and a full request queue, one folded event,
// and the sound log's 65536 lines; each beside the bare floor of its own data movement.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client/sound/aggregate.hpp"
#include "client/sound/log.hpp"
#include "client/sound/voices.hpp"

namespace {

using namespace client::sound;

struct LoadedBank {
    SoundBank bank;
    LoadedBank() {
        ManifestLoad load;
        for (SoundId id = 0; id < SOUND_ID_COUNT; ++id) {
            BankSlot slot;
            auto file = std::make_unique<audio::DecodedSample>();
            file->channels = 1;
            file->rate = 48000;
            file->frame_count = 48000 * 4;
            file->frames.assign(file->frame_count, 0.0F);
            slot.views.push_back({file->frames.data(), file->frame_count, 1, 48000});
            slot.files.push_back(std::move(file));
            slot.max_m = 2000.0F;
            load.slots[id] = std::move(slot);
        }
        (void)bank.install(std::move(load));
    }
};

SoundRequest request(std::uint32_t i, double now) {
    SoundRequest r;
    r.sound = static_cast<SoundId>(i % SOUND_ID_COUNT);
    r.position = Vec3{static_cast<float>(i % 31) - 15.0F, 0.0F, static_cast<float>(i % 17) - 8.0F};
    r.time = now;
    r.group = i + 1;
    r.seed = i * 2654435761U;
    r.keyed = Keyed{1.5F, i + 1};  // keyed: they stay held and refresh
    return r;
}

void BM_UpdateVoices576Held4032Requests(benchmark::State& state) {
    LoadedBank b;
    VoiceSlots slots(false);
    SoundRequests q;
    AudioCommands commands;
    SoundLog log;
    FrameParams p;
    double now = 1.0;
    for (std::uint32_t i = 0; i < 576; ++i) (void)q.push(request(i, now));
    slots.update_voices(q, b.bank, commands, log, p);
    for (auto _ : state) {
        now += 1.0 / 60.0;
        p.now = now;
        b.bank.set_clock(now);
        for (std::uint32_t i = 0; i < QUEUE_RANKED; ++i) (void)q.push(request(i % 576, now));
        commands.queue.clear();
        slots.update_voices(q, b.bank, commands, log, p);
        benchmark::DoNotOptimize(commands.queue.data());
    }
    state.counters["held"] = static_cast<double>(slots.held());
}
BENCHMARK(BM_UpdateVoices576Held4032Requests)->Unit(benchmark::kMillisecond);

void BM_CopyRequests4032(benchmark::State& state) {
    std::vector<SoundRequest> from(QUEUE_RANKED, request(1, 1.0)), to(QUEUE_RANKED);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(to.data()), from.data(), sizeof(SoundRequest) * from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_CopyRequests4032)->Unit(benchmark::kMillisecond);

void BM_AggregateEvent(benchmark::State& state) {
    Aggregator a;
    for (SoundId i = 0; i < SOUND_ID_COUNT; ++i) a.set_params(i, {1.0F, 16.0F, 1e9F, 0});
    SoundRequests q;
    std::uint32_t n = 0;
    for (auto _ : state) {
        SoundEvent e;
        e.sound = static_cast<SoundId>(n % 8);
        e.position = {static_cast<float>(n % 97), 0.0F, static_cast<float>(n % 89)};
        e.bed = static_cast<std::uint8_t>(n % 3);
        a.aggregate_event(e);
        if (++n % 512 == 0) {
            state.PauseTiming();
            a.set_clock(n * 0.001);
            a.flush(q);
            q.requests.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AggregateEvent);

void BM_SoundLog65536Lines(benchmark::State& state) {
    SoundLog log("unused.jsonl");
    AudioCommand c;
    c.kind = CommandKind::StartAt;
    c.position = Vec3{1.5F, 2.25F, -3.1F};
    c.start.at_s = 12.345678;
    c.start.rate = 1.0173;
    c.start.category = 0;
    c.volume_db = -7.3F;
    for (std::uint32_t i = 0; i < SOUND_LOG_RING; ++i) {
        c.handle = i;
        record_sound_event(log, i, i * 0.0213, c);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = sound_log_text(log);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SoundLog65536Lines)->Unit(benchmark::kMillisecond);

void BM_CopyLogBytes(benchmark::State& state) {
    const std::string from(65536 * 380, 'x');
    std::string to(from.size(), ' ');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_CopyLogBytes)->Unit(benchmark::kMillisecond);

}  // namespace
