// The box update's driver: loads rows, sweeps them and writes them back. Included twice by
// light_update.cpp, once built for AVX2 so that the row kernels inline into its loops and
// lambdas, once for any x86-64 (or other) processor.

template <bool Avx2>
void gather_row(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BoxShape& b, std::int32_t y, std::int32_t z,
                RowChunks& chunks, RowSource& r) {
    const std::int32_t ax = b.origin.x & ~(CHUNK_SIZE - 1);
    r.off = static_cast<unsigned>(b.origin.x - ax);
    r.solid = r.loaded = 0;
    const LightUpdateScratch::Cached* const* pair = chunks.of(s, lookup, b, y, z);
    const auto ly = static_cast<std::uint32_t>(local_coord_of(y)), lz = static_cast<std::uint32_t>(local_coord_of(z));
    const std::uint32_t n0 = cell_index(0, ly, lz);
    // The box's cells are entries [off, off + 32) of the two chunk rows; each half laid out
    // with its own constants.
    const auto half = [&](auto hc) __attribute__((always_inline)) {
        constexpr unsigned h = decltype(hc)::value;
        const unsigned lo = h == 0 ? r.off : 0, hi = h == 0 ? 32 : r.off;
        const LightUpdateScratch::Cached* c = pair[h];
        std::uint16_t* bl = r.block + 32 * h;
        std::uint8_t *sk = r.sky + 32 * h, *em = r.emitter + 32 * h;
        if (c == nullptr) {
            std::memset(em, 0, 32);
            std::memset(bl, 0, 64);
            std::memset(sk, 0, 32);
            return;
        }
        std::memcpy(bl, c->light->block + n0, 64);
        const std::uint8_t* skp = c->light->sky + (n0 >> 1);
#if defined(__x86_64__)
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(skp)), nibble = _mm_set1_epi8(15);
        const __m128i low = _mm_and_si128(raw, nibble), high = _mm_and_si128(_mm_srli_epi16(raw, 4), nibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sk), _mm_unpacklo_epi8(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sk + 16), _mm_unpackhi_epi8(low, high));
#else
        for (unsigned i = 0; i < 16; ++i) {
            sk[2 * i] = skp[i] & 15u;
            sk[2 * i + 1] = static_cast<std::uint8_t>(skp[i] >> 4);
        }
#endif
        const std::uint32_t sm = c->solid_words != nullptr ? c->solid_words[ly * 32 + lz] : c->all_solid ? ~0u : 0u;
        r.solid |= std::uint64_t{sm} << (32 * h);
        r.loaded |= std::uint64_t{0xFFFFFFFFu} << (32 * h);
        if (const PaletteEmitters& pe = c->emitters; pe.count == 0) {
            std::memset(em, 0, 32);
        } else {
#if defined(__x86_64__)
            if (Avx2 && mark_row_emitters_avx2(*c, lz + 32 * ly, em)) return;
#endif
            std::memset(em, 0, 32);
            mark_row_emitters(c->view, pe, lz + 32 * ly, em, lo, hi);
        }
    };
    half(std::integral_constant<unsigned, 0>{});
    if (r.off != 0) half(std::integral_constant<unsigned, 1>{});
}

// Lays out one row of the box from the pages.
template <bool Avx2>
[[gnu::always_inline]] inline void load_row(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BoxShape& b,
                                            std::uint32_t row, std::uint8_t* column_base, RowChunks& chunks) {
    const auto yi = static_cast<std::int32_t>(row / BOX_DEPTH), zi = static_cast<std::int32_t>(row % BOX_DEPTH);
    const std::int32_t steps = b.steps_of_row(yi, zi);
    std::uint8_t* pass = &s.box_pass[row * ROW_BYTES];
    std::uint8_t* cells = &s.box_cells[row * CELLS_BYTES];
    std::uint8_t* kind = &s.box_kind[row * KIND_BYTES];
    const std::int32_t y = b.origin.y + yi, z = b.origin.z + zi;
    RowSource r;
    gather_row<Avx2>(s, lookup, b, y, z, chunks, r);
    const std::int32_t free_dx = SWEPT_REACH - steps, show_dx = SWEPT_REACH + 1 - steps;
#if defined(__x86_64__)
    if (Avx2)
        lay_row_avx2(r, free_dx, show_dx, pass, cells, kind);
    else
        lay_row(r, free_dx, show_dx, pass, cells, kind);
#else
    lay_row(r, free_dx, show_dx, pass, cells, kind);
#endif
    // The gap after a channel is the one before the next.
    static_assert(CHANNELS == 5 && PAD == 8);
    std::memset(pass, 0, PAD);
    std::memset(pass + LANE, 0, PAD);
    std::memset(pass + 2 * LANE, 0, PAD);
    std::memset(pass + 3 * LANE, 0, PAD);
    std::memset(pass + 4 * LANE, 0, PAD);
    std::memset(pass + 5 * LANE, 0, PAD);
    const bool changed_cell = zi == BOX_HALF && y >= b.col_lo && y <= b.col_hi;
    if (changed_cell) {
        // A changed cell. The column's cell sees the sky from its new top; the changed block
        // passed on what its old block let through. Where a channel now starts at least as
        // bright as it passed on before, its old light stands and only rises; elsewhere the cell
        // is cleared, and with it the light that may have come through it.
        constexpr unsigned i = BOX_HALF;
        // Cleared, a worked-out cell starts from its own light, and a blocking one from what it
        // passes on.
        std::uint8_t* base = column_base + static_cast<std::size_t>(y - b.col_lo) * CHANNELS;
        const bool is_free = kind_byte(kind, KIND_FREE, i) != 0;
        const unsigned em = cells[CELLS_EMITTER + i];
        for (unsigned ch = 0; ch < 4; ++ch)
            base[ch] = is_free ? (em != 0 ? EMITTER_LIGHT[em - 1].level[ch] : 0) : pass[ch * LANE + PAD + i];
        base[4] = is_free ? (y >= b.new_top ? 15 : 0) : pass[4 * LANE + PAD + i];
        unsigned first = 4;
        if (y == b.py) {
            first = 0;
            std::array<std::uint8_t, CHANNELS> was{};
            if (!block_is_solid(b.was)) {
                for (unsigned ch = 0; ch < CHANNELS; ++ch) was[ch] = old_level(cells, ch, i);
            } else if (is_emitter_id(b.was) && EMITTER_LIGHT[b.was - FIRST_EMITTER_ID].solid) {
                for (unsigned ch = 0; ch < 4; ++ch) was[ch] = old_level(cells, ch, i);
            }
            for (unsigned ch = 0; ch < CHANNELS; ++ch) cells[CELLS_WAS + ch * 32 + i] = was[ch];
        }
        for (unsigned ch = first; ch < CHANNELS; ++ch) {
            std::uint8_t& was = cells[CELLS_WAS + ch * 32 + i];
            if (base[ch] >= was)
                was = base[ch];
            else
                set_dark(cells, ch, dark_of(cells, ch) | 1u << i);
        }
        // A cleared cell passes nothing on while the clearing runs.
        for (unsigned ch = 0; ch < CHANNELS; ++ch)
            pass[ch * LANE + PAD + i] = (dark_of(cells, ch) >> i & 1u) != 0 ? 0 : cells[CELLS_WAS + ch * 32 + i];
    }
    if (steps == 0) {
        // The last cell here is within 15 steps, and may block light: it shows the cell beyond.
        const auto beyond = passed_on(read_cell(s, lookup, {b.origin.x + 32, y, z}));
        for (unsigned ch = 0; ch < CHANNELS; ++ch) pass[ch * LANE + PAD + 32] = beyond[ch];
    }
}

// Loads the box's rows on first use. The sweeps hand it only a row, so that their own
// counters and pointers stay out of its reach (and in registers).
template <bool Avx2>
struct RowLoader {
    LightUpdateScratch& s;
    const ChunkLightLookup& lookup;
    const BoxShape& b;
    std::uint32_t* loaded;
    std::uint32_t* rows;
    std::uint8_t* cleared;
    std::uint8_t* changed;
    std::uint32_t epoch;
    std::uint8_t* column_base;
    std::size_t count = 0;
    RowChunks chunks{};

    [[gnu::noinline]] void load(std::uint32_t row) {
        loaded[row] = epoch;
        rows[count++] = row;
        cleared[row] = 0;
        changed[row] = 0;
        load_row<Avx2>(s, lookup, b, row, column_base, chunks);
    }
};

// The box's arrays and lists as the sweeps use them.
struct BoxRefs {
    std::uint8_t *pass, *cells, *kind, *channels, *cleared, *changed;
    std::uint64_t* waiting;
    std::uint32_t *loaded, *touched, *touched_rows, *cleared_rows;
    std::uint32_t epoch;
    std::size_t words;  // of `waiting`
    std::uint32_t layers;
};

struct SweepFigures {
    std::size_t rows_swept = 0, sweeps = 0;
};

constexpr std::int32_t BESIDE[] = {1, -1, BOX_DEPTH, -BOX_DEPTH};

// A row waits to be swept in these channels too, its neighbours loaded for it to read.
template <bool Avx2>
[[gnu::always_inline]] inline void queue_row(const BoxRefs& r, RowLoader<Avx2>& loader, std::size_t& touched_count,
                                             std::size_t& waiting, std::uint32_t row, unsigned channels) {
    if (kind_bits(&r.kind[row * KIND_BYTES], KIND_FREE) == 0) return;
    r.channels[row] |= static_cast<std::uint8_t>(channels);
    std::uint64_t& word = r.waiting[row >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (row & 63u);
    if ((word & bit) != 0) return;
    word |= bit;
    ++waiting;
    if (r.touched[row] != r.epoch) {
        r.touched[row] = r.epoch;
        r.touched_rows[touched_count++] = row;
        for (const std::int32_t d : BESIDE) {
            const std::uint32_t n = row + static_cast<std::uint32_t>(d);
            if (r.loaded[n] != r.epoch) loader.load(n);
        }
    }
}

// Sweeps of the clearing (or of the raising) over the waiting rows until none waits, up and
// down y and z in turn: a row swept reads what the rows before it in this sweep just got, so
// light runs far along y and z in one sweep. A row waits again when a row beside it changed
// where it can move it (a vector pass settles a row along x; the scalar one steps once, so
// there the row itself waits again too, and so do the rows beside wherever it changed). Its
// state is copied in and out, so that the loads it calls cannot reach it.
template <bool Avx2, bool Clearing>
[[gnu::noinline]] void sweep_box(const BoxRefs& refs, RowLoader<Avx2>& loader, std::size_t& touched_io,
                                 std::size_t& cleared_io, std::size_t& waiting_io, SweepFigures& figures) {
    const BoxRefs r = refs;
    std::size_t touched_count = touched_io, cleared_count = cleared_io, waiting = waiting_io;
    std::size_t rows_swept = 0, sweeps = 0;
    std::uint32_t cleared_bits[CHANNELS];  // the cells the last clearing pass cleared, by channel
    const auto pass = [&](std::uint32_t row, unsigned channels) -> unsigned {
        const std::uint8_t* kind = &r.kind[row * KIND_BYTES];
        if constexpr (Clearing) {
            std::uint8_t* cells = &r.cells[row * CELLS_BYTES];
#if defined(__x86_64__)
            const unsigned grew = Avx2 ? clear_row_avx2(&r.pass[row * ROW_BYTES], cells, kind, channels, cleared_bits)
                                       : clear_row(&r.pass[row * ROW_BYTES], cells, kind, channels);
#else
            const unsigned grew = clear_row(&r.pass[row * ROW_BYTES], cells, kind, channels);
#endif
            if (grew != 0 && r.cleared[row] == 0) r.cleared_rows[cleared_count++] = row;
            r.cleared[row] |= static_cast<std::uint8_t>(grew);
            r.changed[row] |= static_cast<std::uint8_t>(grew);
            return grew;
        } else {
            std::uint8_t* pass = &r.pass[row * ROW_BYTES];
#if defined(__x86_64__)
            const unsigned rose = Avx2 ? sweep_row_avx2(pass, kind, channels) : sweep_row(pass, kind, channels);
#else
            const unsigned rose = sweep_row(pass, kind, channels);
#endif
            r.changed[row] |= static_cast<std::uint8_t>(rose);
            return rose;
        }
    };
    const auto visit = [&](std::uint32_t row) __attribute__((always_inline)) {
        r.waiting[row >> 6] &= ~(std::uint64_t{1} << (row & 63u));
        --waiting;
        ++rows_swept;
        const unsigned channels = r.channels[row];
        r.channels[row] = 0;
        const unsigned changed = pass(row, channels);
        if (changed == 0) return;
#if defined(__x86_64__)
        if constexpr (Avx2) {
            // A row beside waits only where what moved here can move it.
            unsigned reach[4];
            if constexpr (Clearing) {
                for (unsigned k = 0; k < 4; ++k) {
                    const std::uint32_t n = row + static_cast<std::uint32_t>(BESIDE[k]);
                    reach[k] = loss_reaches_avx2(&r.cells[row * CELLS_BYTES], &r.cells[n * CELLS_BYTES], &r.kind[n * KIND_BYTES],
                                                 cleared_bits, changed);
                }
            } else {
                rise_reaches_avx2(&r.pass[row * ROW_BYTES], &r.kind[row * KIND_BYTES], BESIDE, changed, reach);
            }
            for (unsigned k = 0; k < 4; ++k)
                if (reach[k] != 0) queue_row(r, loader, touched_count, waiting, row + static_cast<std::uint32_t>(BESIDE[k]), reach[k]);
            return;
        }
#endif
        queue_row(r, loader, touched_count, waiting, row, changed);
        for (const std::int32_t d : BESIDE) queue_row(r, loader, touched_count, waiting, row + static_cast<std::uint32_t>(d), changed);
    };
    // The waiting rows of layer yi, bit zi for row zi.
    const auto layer_bits = [&](std::uint32_t yi) {
        const std::uint32_t start = yi * static_cast<std::uint32_t>(BOX_DEPTH), w = start >> 6, off = start & 63u;
        std::uint64_t m = r.waiting[w] >> off;
        if (off != 0) m |= r.waiting[w + 1] << (64 - off);
        return m & ((std::uint64_t{1} << BOX_DEPTH) - 1);
    };
    // Up or down y and z by turns, all four ways, so that light running any way across the
    // layers goes far in one of them.
    unsigned order = 0;
    while (waiting != 0) {  // visit() takes rows off and puts rows on
        ++sweeps;
        const bool y_up = (order & 1u) == 0, z_up = order == 0 || order == 3;
        order = (order + 1) & 3u;
        for (std::uint32_t k = 0; k < r.layers; ++k) {
            const std::uint32_t yi = y_up ? k : r.layers - 1 - k, first = yi * static_cast<std::uint32_t>(BOX_DEPTH);
            if (z_up) {
                for (std::uint64_t ahead = ~std::uint64_t{0}, m; (m = layer_bits(yi) & ahead) != 0;) {
                    const auto bit = static_cast<unsigned>(std::countr_zero(m));
                    ahead = ~std::uint64_t{0} << (bit + 1);
                    visit(first + bit);
                }
            } else {
                for (std::uint64_t below = ~std::uint64_t{0}, m; (m = layer_bits(yi) & below) != 0;) {
                    const auto bit = static_cast<unsigned>(63 - std::countl_zero(m));
                    below = (std::uint64_t{1} << bit) - 1;
                    visit(first + bit);
                }
            }
        }
    }
    touched_io = touched_count;
    cleared_io = cleared_count;
    waiting_io = waiting;
    figures.rows_swept += rows_swept;
    figures.sweeps += sweeps;
}

template <bool Avx2>
[[gnu::always_inline]] inline void box_update_body(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BoxShape& b,
                                                   LightUpdateStats& st) {
    const std::size_t rows = static_cast<std::size_t>(b.layers) * BOX_DEPTH;
    if (s.box_pass.size() < rows * ROW_BYTES) {
        s.box_pass.resize(rows * ROW_BYTES);
        s.box_cells.resize(rows * CELLS_BYTES);
        s.box_kind.resize(rows * KIND_BYTES);
        s.box_waiting.assign(rows / 64 + 2, 0);  // a word past the last row's, read by a layer's bits
        s.box_loaded.assign(rows, 0);
        s.box_touched.assign(rows, 0);
        s.box_channels.assign(rows, 0);
        s.box_cleared.assign(rows, 0);
        s.box_changed.assign(rows, 0);
        s.box_epoch = 0;
    }
    if (++s.box_epoch == 0) {
        std::fill(s.box_loaded.begin(), s.box_loaded.end(), 0u);
        std::fill(s.box_touched.begin(), s.box_touched.end(), 0u);
        s.box_epoch = 1;
    }
    // The arrays' own pointers, which the byte stores below cannot be taken to change.
    std::uint8_t* const box_pass = s.box_pass.data();
    std::uint8_t* const box_cells = s.box_cells.data();
    std::uint8_t* const box_kind = s.box_kind.data();
    std::uint64_t* const box_waiting = s.box_waiting.data();
    std::uint32_t* const box_loaded = s.box_loaded.data();
    std::uint32_t* const box_touched = s.box_touched.data();
    std::uint8_t* const box_channels = s.box_channels.data();
    std::uint8_t* const box_cleared = s.box_cleared.data();
    std::uint8_t* const box_changed = s.box_changed.data();
    const std::uint32_t epoch = s.box_epoch;
    // Each row enters each list at most once in an update.
    if (s.box_loaded_rows.size() < rows) {
        s.box_loaded_rows.resize(rows);
        s.box_touched_rows.resize(rows);
        s.box_cleared_rows.resize(rows);
    }
    std::uint32_t* const touched_rows = s.box_touched_rows.data();
    std::uint32_t* const cleared_rows = s.box_cleared_rows.data();
    std::size_t touched_count = 0, cleared_count = 0;
    // What the changed column's cells start from when cleared, by channel.
    std::uint8_t column_base[(BOX_MAX_SPAN + 1) * CHANNELS];
    RowLoader<Avx2> loader{s, lookup, b, box_loaded, s.box_loaded_rows.data(), box_cleared, box_changed, epoch, column_base};
    const BoxRefs refs{box_pass,   box_cells,   box_kind,     box_channels, box_cleared, box_changed,
                       box_waiting, box_loaded, box_touched, touched_rows, cleared_rows, epoch,
                       (static_cast<std::size_t>(b.layers) * BOX_DEPTH + 63) / 64, static_cast<std::uint32_t>(b.layers)};
    const std::size_t words = refs.words;
    const auto ensure = [&](std::uint32_t row) {
        if (box_loaded[row] != epoch) loader.load(row);
    };
    std::size_t waiting = 0;
    const auto queue = [&](std::uint32_t row, unsigned channels) { queue_row(refs, loader, touched_count, waiting, row, channels); };
    SweepFigures figures;

    // The changed cells are cleared from the start; then every worked-out cell whose light may
    // have come through a cleared one.
    for (std::int32_t y = b.col_lo; y <= b.col_hi; ++y) {
        const auto row = static_cast<std::uint32_t>((y - b.origin.y) * BOX_DEPTH + BOX_HALF);
        ensure(row);
        for (const std::int32_t d : BESIDE) ensure(row + static_cast<std::uint32_t>(d));
        cleared_rows[cleared_count++] = row;
        box_cleared[row] = ALL_CHANNELS;
        box_changed[row] = ALL_CHANNELS;
        if (box_touched[row] != epoch) {  // finished even when none of its cells is worked out
            box_touched[row] = epoch;
            touched_rows[touched_count++] = row;
        }
    }
    // A light source taken away: the light it gave lies within its reach, no brighter than it
    // gave by the shortest way; every cell there that may hold it is cleared at once, without
    // the sweeps (in its channels).
    unsigned direct = 0;
    if (b.col_lo == b.col_hi && is_emitter_id(b.was)) {
        const auto at = static_cast<std::uint32_t>((b.py - b.origin.y) * BOX_DEPTH + BOX_HALF);
        const std::uint8_t* cells = &box_cells[at * CELLS_BYTES];
        std::uint8_t from[CHANNELS]{};
        std::int32_t reach = 0;
        for (unsigned ch = 0; ch < 4; ++ch) {
            if ((dark_of(cells, ch) >> BOX_HALF & 1u) == 0) continue;
            direct |= 1u << ch;
            from[ch] = cells[CELLS_WAS + ch * 32 + BOX_HALF];
            reach = std::max<std::int32_t>(reach, from[ch]);
        }
        // Outward from the changed cell, row by row through the rows that hold such cells (the
        // light it gave came along them), within its reach.
        const std::int32_t yi_p = b.py - b.origin.y;
        constexpr std::size_t MAX_ROWS = static_cast<std::size_t>(BOX_MAX_SPAN + 2 * BOX_HALF + 1) * BOX_DEPTH;
        std::uint64_t seen[MAX_ROWS / 64 + 1]{};
        std::uint32_t next[MAX_ROWS];
        std::size_t head = 0, tail = 0;
        next[tail++] = at;
        seen[at >> 6] |= std::uint64_t{1} << (at & 63u);
        while (head != tail) {
            const std::uint32_t row = next[head++];
            const auto yi = static_cast<std::int32_t>(row / BOX_DEPTH), zi = static_cast<std::int32_t>(row % BOX_DEPTH);
            const std::int32_t steps = std::abs(yi - yi_p) + std::abs(zi - BOX_HALF);
            ensure(row);
#if defined(__x86_64__)
            const unsigned gone = Avx2 ? clear_reach_avx2(&box_pass[row * ROW_BYTES], &box_cells[row * CELLS_BYTES],
                                                          &box_kind[row * KIND_BYTES], direct, from, steps)
                                       : clear_reach(&box_pass[row * ROW_BYTES], &box_cells[row * CELLS_BYTES],
                                                     &box_kind[row * KIND_BYTES], direct, from, steps);
#else
            const unsigned gone = clear_reach(&box_pass[row * ROW_BYTES], &box_cells[row * CELLS_BYTES],
                                              &box_kind[row * KIND_BYTES], direct, from, steps);
#endif
            if (gone == 0 && row != at) continue;
            if (gone != 0) {
                if (box_cleared[row] == 0) cleared_rows[cleared_count++] = row;
                box_cleared[row] |= static_cast<std::uint8_t>(gone);
                box_changed[row] |= static_cast<std::uint8_t>(gone);
            }
            for (const std::int32_t d : BESIDE) {
                const std::uint32_t n = row + static_cast<std::uint32_t>(d);
                const auto ny = static_cast<std::int32_t>(n / BOX_DEPTH), nz = static_cast<std::int32_t>(n % BOX_DEPTH);
                if ((seen[n >> 6] >> (n & 63u) & 1u) != 0 || ny <= 0 || ny >= b.layers - 1 ||
                    std::abs(ny - yi_p) + std::abs(nz - BOX_HALF) >= reach)
                    continue;
                seen[n >> 6] |= std::uint64_t{1} << (n & 63u);
                next[tail++] = n;
            }
        }
    }
    // The other channels by the sweeps: every worked-out cell that loses all the light that may
    // have come to it.
    for (std::int32_t y = b.col_lo; y <= b.col_hi; ++y) {
        const auto row = static_cast<std::uint32_t>((y - b.origin.y) * BOX_DEPTH + BOX_HALF);
        const unsigned rest = ALL_CHANNELS & ~direct;
        queue(row, rest);
        for (const std::int32_t d : BESIDE) queue(row + static_cast<std::uint32_t>(d), rest);
    }
    sweep_box<Avx2, true>(refs, loader, touched_count, cleared_count, waiting, figures);
    // Every loaded row starts from its light as it was, which it holds already where none of its
    // cells is cleared; the cleared cells from their own (which those cleared at once hold
    // already).
    for (const std::uint32_t row : std::span(cleared_rows, cleared_count)) {
        if ((box_cleared[row] & ~direct) == 0) continue;
#if defined(__x86_64__)
        if (Avx2)
            start_row_avx2(&box_pass[row * ROW_BYTES], &box_cells[row * CELLS_BYTES]);
        else
            start_row(&box_pass[row * ROW_BYTES], &box_cells[row * CELLS_BYTES]);
#else
        start_row(&box_pass[row * ROW_BYTES], &box_cells[row * CELLS_BYTES]);
#endif
    }
    for (std::int32_t y = b.col_lo; y <= b.col_hi; ++y) {
        const auto row = static_cast<std::uint32_t>((y - b.origin.y) * BOX_DEPTH + BOX_HALF);
        const std::uint8_t* cells = &box_cells[row * CELLS_BYTES];
        const std::uint8_t* base = column_base + static_cast<std::size_t>(y - b.col_lo) * CHANNELS;
        for (unsigned ch = 0; ch < CHANNELS; ++ch)
            if ((dark_of(cells, ch) >> BOX_HALF & 1u) != 0) box_pass[row * ROW_BYTES + ch * LANE + PAD + BOX_HALF] = base[ch];
    }
    // The rows with cleared cells, and those beside the changed cells, are swept until nothing
    // rises. (A cell left standing holds its light already: only a cleared one, and what it
    // reaches as it rises, can move.)
    for (const std::uint32_t row : std::span(cleared_rows, cleared_count)) queue(row, box_cleared[row]);
    for (std::int32_t y = b.col_lo; y <= b.col_hi; ++y) {
        const auto row = static_cast<std::uint32_t>((y - b.origin.y) * BOX_DEPTH + BOX_HALF);
        for (const std::int32_t d : BESIDE) queue(row + static_cast<std::uint32_t>(d), ALL_CHANNELS);
    }
    sweep_box<Avx2, false>(refs, loader, touched_count, cleared_count, waiting, figures);
    // Only the rows that moved and those beside them can have changed, and only in the channels
    // that moved there; write the cells that did back to their pages, and note their runs.
    const std::size_t swept_rows = touched_count;
    for (std::size_t k = 0; k < swept_rows; ++k) {
        if (box_changed[touched_rows[k]] == 0) continue;
        for (const std::int32_t d : BESIDE) {
            const std::uint32_t n = touched_rows[k] + static_cast<std::uint32_t>(d);
            // Beside a swept row only the cells that show their neighbours can have changed.
            if (box_touched[n] == epoch || kind_bits(&box_kind[n * KIND_BYTES], KIND_SHOW) == 0) continue;
            box_touched[n] = epoch;
            touched_rows[touched_count++] = n;
            for (const std::int32_t e : BESIDE) ensure(n + static_cast<std::uint32_t>(e));
        }
    }
    st.rows_loaded = loader.count;
    st.rows_swept += figures.rows_swept;
    st.sweeps += figures.sweeps;
    const std::int32_t ax = b.origin.x & ~(CHUNK_SIZE - 1);
    const auto off = static_cast<std::uint32_t>(b.origin.x - ax);
    // In the rows' order, which keeps the reads of the rows beside each close together.
    for (const std::uint32_t row : std::span(touched_rows, touched_count)) box_waiting[row >> 6] |= std::uint64_t{1} << (row & 63u);
    for (std::size_t w = 0; w < words; ++w) {
        for (std::uint64_t m = box_waiting[w]; m != 0; m &= m - 1) {
            const auto row = static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(std::countr_zero(m)));
            const auto yi = static_cast<std::int32_t>(row / BOX_DEPTH), zi = static_cast<std::int32_t>(row % BOX_DEPTH);
            alignas(32) std::uint8_t sky_now[32];
            alignas(32) std::uint16_t packed[32];
            const std::uint8_t* pass = &box_pass[row * ROW_BYTES];
            const std::uint8_t* cells = &box_cells[row * CELLS_BYTES];
            const std::uint8_t* kind = &box_kind[row * KIND_BYTES];
            // Every row beside a touched one is loaded, so their figures are this update's.
            unsigned channels = box_changed[row];
            for (const std::int32_t d : BESIDE) channels |= box_changed[row + static_cast<std::uint32_t>(d)];
            if (channels == 0) continue;
            std::uint32_t sky_changed = 0;
#if defined(__x86_64__)
            const std::uint32_t changed = Avx2 ? finish_row_avx2(pass, cells, kind, channels, sky_now, packed, sky_changed)
                                               : finish_row(pass, cells, kind, channels, sky_now, packed, sky_changed);
#else
            const std::uint32_t changed = finish_row(pass, cells, kind, channels, sky_now, packed, sky_changed);
#endif
            if (changed == 0) continue;
            st.changed += static_cast<std::size_t>(std::popcount(changed));
            const std::int32_t y = b.origin.y + yi, z = b.origin.z + zi;
            const auto ly = static_cast<std::uint32_t>(local_coord_of(y)), lz = static_cast<std::uint32_t>(local_coord_of(z));
            const LightUpdateScratch::Cached* const* pair = loader.chunks.of(s, lookup, b, y, z);
            const auto half = [&](auto hc) __attribute__((always_inline)) {
                constexpr unsigned h = decltype(hc)::value;
                // The cells of this row in chunk h: i in [lo, hi), page x = off + i - 32 h.
                const unsigned lo = h == 0 ? 0 : 32 - off, hi = h == 0 ? 32 - off : 32;
                const auto part = static_cast<std::uint32_t>(changed & (((std::uint64_t{1} << (hi - lo)) - 1) << lo));
                if (part == 0) return;
                const LightUpdateScratch::Cached* c = pair[h];
                const std::uint32_t n0 = cell_index(0, ly, lz);
                const ChunkPos cp{chunk_coord_of(ax) + static_cast<std::int32_t>(h), chunk_coord_of(y), chunk_coord_of(z)};
                // The unchanged cells of the part hold their old levels: it is written whole.
                const std::uint32_t x_lo = off + lo - 32 * h;
                copy_entries(c->light->block + n0 + x_lo, packed + lo, hi - lo);
                const auto sky_part = static_cast<std::uint32_t>(sky_changed & (((std::uint64_t{1} << (hi - lo)) - 1) << lo));
                for (std::uint32_t m = sky_part; m != 0; m &= m - 1) {
                    const auto i = static_cast<unsigned>(std::countr_zero(m));
                    const std::uint32_t x = off + i - 32 * h;
                    std::uint8_t& sk = c->light->sky[(n0 + x) >> 1];
                    sk = (x & 1u) != 0 ? static_cast<std::uint8_t>((sk & 0x0Fu) | sky_now[i] << 4)
                                       : static_cast<std::uint8_t>((sk & 0xF0u) | sky_now[i]);
                }
                // Its runs of eight that changed, each once: the part's bits laid at their page x.
                const auto page_bits = static_cast<std::uint32_t>((std::uint64_t{part} >> lo) << x_lo);
                std::uint32_t any = page_bits | page_bits >> 4;
                any |= any >> 2;
                any |= any >> 1;
                for (std::uint32_t m = any & 0x01010101u; m != 0; m &= m - 1)
                    s.runs.push_back({cp, n0 + static_cast<std::uint32_t>(std::countr_zero(m))});
            };
            half(std::integral_constant<unsigned, 0>{});
            if (off != 0) half(std::integral_constant<unsigned, 1>{});
        }
        box_waiting[w] = 0;
    }
}
