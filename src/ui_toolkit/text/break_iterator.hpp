#pragma once
// One ICU break iterator of each kind per thread: opening one loads its rules, so it is kept and
// handed each text in turn.
#include <unicode/ubrk.h>

#include <array>
#include <cstddef>
#include <memory>

namespace ui_toolkit::text {

// The calling thread's iterator of `kind`, or null when ICU cannot open one.
inline UBreakIterator* thread_break_iterator(UBreakIteratorType kind) {
    struct Close {
        void operator()(UBreakIterator* b) const { ubrk_close(b); }
    };
    struct Slot {
        bool tried = false;
        std::unique_ptr<UBreakIterator, Close> iter;
    };
    thread_local std::array<Slot, 4> slots;  // character, word, line, sentence
    const auto i = static_cast<std::size_t>(kind);
    if (i >= slots.size()) return nullptr;
    Slot& s = slots[i];
    if (!s.tried) {
        s.tried = true;
        UErrorCode e = U_ZERO_ERROR;
        UBreakIterator* b = ubrk_open(kind, "", nullptr, 0, &e);
        if (U_SUCCESS(e)) s.iter.reset(b);
        else if (b != nullptr) ubrk_close(b);
    }
    return s.iter.get();
}

}  // namespace ui_toolkit::text
