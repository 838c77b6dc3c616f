/*
 * Times block reads and writes in chunks, fluid cell lookups and drains, and the packing and
 * unpacking of chunks and far-terrain tiles. The helpers build repeatable input from fixed seeds
 * or plain formulas, mostly before the timed loop. Several codec benchmarks are paired with bare
 * LZ4 calls on the same data, so the difference shows what the codec adds. Counters such as
 * blob_bytes report sizes beside the times.
 */
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>

#include <random>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/fluid_cells.hpp"
#include "voxel_core/lod/tile.hpp"
#include "voxel_core/mode2.hpp"

namespace {

using namespace voxel_core;

// A surface chunk: rolling height, stone with scattered ores, dirt, grass, some water-free air above.
Chunk terrain_chunk(std::uint32_t seed) {
    // One generator serves heights and ores in loop order, and the ore draw happens only for stone
    // cells. Changing a layer rule therefore shifts the random values of all later columns.
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> idx(CHUNK_CELLS, 0);
    // The loop below writes positions in this list, not block ids, so the order matters: 0 is the
    // air that untouched cells keep, and 4 to 7 are the scattered blocks.
    const std::vector<BlockId> palette{blocks::AIR, blocks::STONE, blocks::DIRT, blocks::GRASS,
                                       blocks::COAL_ORE, blocks::IRON_ORE, blocks::GRAVEL, blocks::SAND};
    for (std::uint32_t x = 0; x < 32; ++x) {
        for (std::uint32_t z = 0; z < 32; ++z) {
            // The waves add at most 10 either way, so top stays within 4 to 25 and fits the chunk.
            // At x 0, z 0 it is 18 or 19. With 18, y 17 is grass, y 15 and 16 are dirt, and the
            // rest below is stone with about one cell in 60 replaced.
            const int top = 14 + static_cast<int>(6.0 * std::sin(x * 0.2) + 4.0 * std::cos(z * 0.15)) + static_cast<int>(rng() % 2);
            for (int y = 0; y < top; ++y) {
                std::uint16_t s = 1;
                if (y + 1 == top) s = 3;
                else if (y + 4 > top) s = 2;
                else if (rng() % 60 == 0) s = static_cast<std::uint16_t>(4 + rng() % 4);
                idx[cell_index(x, static_cast<std::uint32_t>(y), z)] = s;
            }
        }
    }
    auto parts = palette_compact(palette, idx);
    return chunk_from_parts(parts.palette, parts.bits, parts.words);
}

// 4 x 8 x 4 chunks: stone below, 16 differently seeded terrain chunks at cy 0, air above. They
// cover blocks -64 to 63 in x and z and -64 to 191 in y.
ChunkMap loaded_area() {
    ChunkMap map;
    std::uint32_t seed = 1;
    for (int cx = -2; cx < 2; ++cx)
        for (int cy = -2; cy <= 5; ++cy)
            for (int cz = -2; cz < 2; ++cz)
                map[ChunkPos{cx, cy, cz}].chunk = std::make_shared<Chunk>(cy == 0 ? terrain_chunk(seed++)
                                                                           : Chunk(cy < 0 ? blocks::STONE : blocks::AIR));
    return map;
}

std::vector<BlockPos> random_positions(std::size_t n) {
    std::mt19937 rng(42);
    // These bounds match loaded_area exactly, so each position falls in a chunk of the map. Change
    // both together.
    std::uniform_int_distribution<int> xz(-64, 63), y(-64, 191);
    std::vector<BlockPos> out(n);
    // Braces evaluate left to right, so the draws go to x, y and z in that order.
    for (auto& p : out) p = {xz(rng), y(rng), xz(rng)};
    return out;
}

void BM_WorldSolidAt(benchmark::State& state) {
    const ChunkMap map = loaded_area();
    const auto pos = random_positions(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index and works only while the list length is a power of two, here
        // 4096.
        benchmark::DoNotOptimize(world_solid_at(map, pos[i++ & 4095]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WorldSolidAt);

void BM_CursorBlockAtNeighbours(benchmark::State& state) {
    const ChunkMap map = loaded_area();
    // Kept across iterations, so what it remembers of the last chunk can serve the next read. x
    // runs from -32 to 31 and starts over, which changes chunk twice in 64 reads.
    ChunkCursor cursor(map);
    std::int32_t x = 0;
    for (auto _ : state) {
        // A walk along x through one row of cells, as neighbour scans do.
        benchmark::DoNotOptimize(cursor_block_at(cursor, BlockPos{(x++ & 63) - 32, 10, 5}));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CursorBlockAtNeighbours);

void BM_ChunkSetBlock(benchmark::State& state) {
    Chunk c = terrain_chunk(7);
    std::mt19937 rng(1);
    std::vector<std::pair<std::uint32_t, BlockId>> writes(4096);
    // Drawn ahead so that the loop does not time the generator. Only ids 0 to 7 occur, so palette
    // growth is left to the widening benchmark.
    for (auto& w : writes) w = {rng() % CHUNK_CELLS, static_cast<BlockId>(rng() % 8)};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& w = writes[i++ & 4095];
        benchmark::DoNotOptimize(chunk_set_block(c, w.first, w.second));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ChunkSetBlock);

// 300 distinct ids into a fresh chunk: every widening from 0 to 16 bits.
void BM_ChunkSetBlockWidening(benchmark::State& state) {
    for (auto _ : state) {
        Chunk c;
        // The step of 97 gives each id its own cell: the last is 299 * 97 = 29003, still below
        // 32768. Ids start at 1 to keep clear of air.
        for (std::uint32_t i = 0; i < 300; ++i) chunk_set_block(c, i * 97u, static_cast<BlockId>(1 + i));
        benchmark::DoNotOptimize(c.bits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300);
}
BENCHMARK(BM_ChunkSetBlockWidening);

// Each column has 4 to 10 cells of 1000, one partial cell on top and zeros above; 1024 is the
// stride of one y layer. Column 8 has level 5: y 0 to 4 hold 1000 and y 5 holds 303.
std::vector<std::uint16_t> calm_cells() {
    std::vector<std::uint16_t> cells(CHUNK_CELLS, 0);
    for (std::uint32_t c = 0; c < CHUNK_COLUMNS; ++c) {
        const std::uint32_t level = 4 + (c % 7);
        for (std::uint32_t y = 0; y < level; ++y) cells[c + y * 1024] = 1000;
        cells[c + level * 1024] = static_cast<std::uint16_t>(300 + c % 5);
    }
    return cells;
}

void BM_Mode2BlockAt(benchmark::State& state) {
    const auto payload = *mode2_encode(calm_cells());
    std::uint32_t i = 0;
    for (auto _ : state) {
        // 7919 is odd, so the walk visits all 32768 cells before it repeats, in scattered order:
        // 7919, 15838, 23757, 31676, 6827. Wrapping of i does no harm, as 2^32 is a multiple of
        // 32768.
        benchmark::DoNotOptimize(mode2_block_at(payload, (i += 7919) & 32767));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Mode2BlockAt);

// Drains one column of a dense store, refilling the drained cells each time.
void BM_ColumnDrain(benchmark::State& state) {
    fluid::FluidCells store;
    store.dense = calm_cells();
    const auto original = store.dense;
    // Only layer 2 has a store; the other entries are null.
    std::array<fluid::FluidCells*, COLUMN_LAYERS> stores{nullptr, nullptr, &store};
    std::vector<ChunkPos> touched;
    touched.reserve(8);
    for (auto _ : state) {
        touched.clear();
        benchmark::DoNotOptimize(column_drain(stores, 5, 9, 0, 32, touched));
        // Without this refill, later iterations would drain a column that is already empty. The 32
        // copies are part of the measured time.
        for (std::uint32_t y = 0; y < 32; ++y) store.dense[cell_index(5, y, 9)] = original[cell_index(5, y, 9)];
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ColumnDrain);

void encode_bench(benchmark::State& state, const Chunk& c) {
    std::size_t out = 0;
    for (auto _ : state) {
        auto blob = pack_chunk_payload(c);
        out = blob.size();
        benchmark::DoNotOptimize(blob.data());
    }
    state.counters["blob_bytes"] = static_cast<double>(out);
    // Counts two bytes per cell, 65536 per chunk, whatever the blob's size. The LZ4 compress floor
    // uses the same figure, so their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768 * 2);
}

void BM_EncodeTerrainChunk(benchmark::State& state) { encode_bench(state, terrain_chunk(3)); }
BENCHMARK(BM_EncodeTerrainChunk);

// Edited since it was built: the palette is unsorted and holds an unused id, so it is compacted.
void BM_EncodeEditedTerrainChunk(benchmark::State& state) {
    Chunk c = terrain_chunk(3);
    // Writing TNT and then air over the same cell leaves TNT in the palette with no cell using it.
    chunk_set_block(c, 5u, blocks::TNT);
    chunk_set_block(c, 5u, blocks::AIR);
    chunk_set_block(c, 40000u % CHUNK_CELLS, blocks::BRICKS);
    encode_bench(state, c);
}
BENCHMARK(BM_EncodeEditedTerrainChunk);

// The floor for the encodes above: LZ4 alone compressing the same record into a ready buffer.
void BM_Lz4CompressTerrainRecord(benchmark::State& state) {
    const auto record = encode_chunk_record(terrain_chunk(3), std::nullopt, nullptr, RECORD_MODE_EXTENDED);
    const int n = static_cast<int>(record.size());
    // LZ4_compressBound is the largest size the output can take, so compression cannot run out of
    // room.
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(n)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(record.data()), out.data(), n,
                                                      static_cast<int>(out.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768 * 2);
}
BENCHMARK(BM_Lz4CompressTerrainRecord);

void BM_EncodeUniformChunk(benchmark::State& state) { encode_bench(state, Chunk(blocks::STONE)); }
BENCHMARK(BM_EncodeUniformChunk);

void BM_DecodeTerrainChunk(benchmark::State& state) {
    const auto blob = pack_chunk_payload(terrain_chunk(3));
    for (auto _ : state) {
        auto d = decode_chunk_blob(blob);
        benchmark::DoNotOptimize(d->chunk.bits());
    }
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    // Counts compressed bytes read, not cells, so this rate compares with the decompress floors
    // but not with the encode rates.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(blob.size()));
}
BENCHMARK(BM_DecodeTerrainChunk);

// The floor for the decode above: LZ4 alone on the same blob.
void BM_Lz4DecompressTerrainBlob(benchmark::State& state) {
    const auto blob = pack_chunk_payload(terrain_chunk(3));
    // The blob starts with the unpacked size in four bytes, lowest first, and the LZ4 data
    // follows: 0x10, 0x27, 0, 0 gives 10000. The cast keeps the top byte from being shifted into
    // the sign bit of an int.
    const std::uint32_t n = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<std::uint32_t>(blob[3]) << 24;
    std::vector<char> out(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data() + 4), out.data(),
                                                     static_cast<int>(blob.size() - 4), static_cast<int>(n)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(blob.size()));
}
BENCHMARK(BM_Lz4DecompressTerrainBlob);

// The same with a fresh output buffer per call, as a decoder that returns its result must have.
void BM_Lz4DecompressTerrainBlobFreshBuffer(benchmark::State& state) {
    const auto blob = pack_chunk_payload(terrain_chunk(3));
    const std::uint32_t n = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<std::uint32_t>(blob[3]) << 24;
    for (auto _ : state) {
        // Each iteration pays for allocating, zero-filling and freeing n bytes on top of the
        // decompression.
        std::vector<char> out(n);
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data() + 4), out.data(),
                                                     static_cast<int>(blob.size() - 4), static_cast<int>(n)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(blob.size()));
}
BENCHMARK(BM_Lz4DecompressTerrainBlobFreshBuffer);

void BM_DecodeUniformChunk(benchmark::State& state) {
    const auto blob = pack_chunk_payload(Chunk(blocks::STONE));
    for (auto _ : state) {
        auto d = decode_chunk_blob(blob);
        benchmark::DoNotOptimize(d->chunk.bits());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeUniformChunk);

// A far-terrain tile: smooth heights, banded surface kinds, a lake in the water layer.
std::vector<std::uint8_t> lod_raw(bool water) {
    // Layout: one leading byte, 1024 heights from 1, 1024 surface kinds from 1025 and, with water,
    // 1024 water levels from 2049. That makes 2049 or 3073 bytes.
    std::vector<std::uint8_t> raw(1 + 2048 + (water ? 1024 : 0), 0);
    raw[0] = water ? 2 : 1;
    for (std::size_t j = 0; j < 32; ++j) {
        for (std::size_t i = 0; i < 32; ++i) {
            const std::size_t c = i + 32 * j;
            // Heights stay within 80 to 120 and so fit a byte. At i 16, j 0 the height is 81:
            // sand, with water at 95. At i 5, j 0 it is 119: stone, and its water entry stays 0.
            const int h = 100 + static_cast<int>(20.0 * std::sin(i * 0.3) * std::cos(j * 0.2));
            raw[1 + c] = static_cast<std::uint8_t>(h);
            raw[1025 + c] = h < 95 ? blocks::SAND : h > 115 ? blocks::STONE : blocks::GRASS;
            if (water && h < 95) raw[2049 + c] = 95;
        }
    }
    return raw;
}

void BM_PackLodTile(benchmark::State& state) {
    const bool water = state.range(0) != 0;
    const auto raw = lod_raw(water);
    // Heights and kinds go in as one span without the leading byte; water is a separate optional
    // span.
    const auto layers = std::span<const std::uint8_t>(raw).subspan(1, 2048);
    std::optional<std::span<const std::uint8_t>> w;
    if (water) w = std::span<const std::uint8_t>(raw).subspan(2049, 1024);
    std::size_t size = 0;
    for (auto _ : state) {
        auto packed = lod::pack_lod_tile(layers, w);
        size = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    // Runs once after the timed loop, only to set the size of LZ4 HC at level 12 beside the packed
    // size.
    std::vector<char> hc(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int hc_size = LZ4_compress_HC(reinterpret_cast<const char*>(raw.data()), hc.data(),
                                        static_cast<int>(raw.size()), static_cast<int>(hc.size()), 12);
    state.counters["raw_bytes"] = static_cast<double>(raw.size());
    state.counters["packed_bytes"] = static_cast<double>(size - 4);
    state.counters["lz4hc12_bytes"] = static_cast<double>(hc_size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_PackLodTile)->Arg(0)->Arg(1);

// Times that LZ4 HC call alone on the same raw bytes, into a buffer allocated once, as the
// yardstick for BM_PackLodTile.
void BM_Lz4HC12LodTile(benchmark::State& state) {
    const auto raw = lod_raw(state.range(0) != 0);
    std::vector<char> hc(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    int size = 0;
    for (auto _ : state) {
        size = LZ4_compress_HC(reinterpret_cast<const char*>(raw.data()), hc.data(), static_cast<int>(raw.size()),
                               static_cast<int>(hc.size()), 12);
        benchmark::DoNotOptimize(hc.data());
    }
    state.counters["lz4hc12_bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_Lz4HC12LodTile)->Arg(0)->Arg(1);

}  // namespace
