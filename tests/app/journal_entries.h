#ifndef JOURNAL_ENTRIES_H
#define JOURNAL_ENTRIES_H

// A seeded series of journal entries of every kind, the same in the test and
// in the child process it kills.
#include "EditJournal.h"

#include <random>
#include <vector>

namespace journalentries {

inline JournalEntry entry(std::mt19937 &rng)
{
    JournalEntry e;
    const int kind = int(rng() % 10);
    e.kind = kind < 5 ? JournalEntry::Stroke : kind < 7 ? JournalEntry::Fill
             : kind < 9 ? JournalEntry::Undo : JournalEntry::Redo;
    if (e.kind == JournalEntry::Stroke || e.kind == JournalEntry::Fill) {
        e.layer = std::uint8_t(rng() % 2);
        e.colour = 0xFF000000u | (rng() & 0xFFFFFFu);
    }
    if (e.kind == JournalEntry::Stroke) {
        e.width = std::uint16_t(1 + rng() % 40);
        // Now and then a long stroke, mostly short ones.
        const int n = rng() % 8 == 0 ? int(rng() % 3000) + 1 : int(rng() % 40) + 1;
        for (int i = 0; i < n; ++i)
            e.vertices.emplace_back(int(rng() % 20000) - 1000, int(rng() % 20000) - 1000);
    } else if (e.kind == JournalEntry::Fill) {
        e.rect = QRect(int(rng() % 9000) - 100, int(rng() % 9000) - 100, int(rng() % 9000), int(rng() % 9000));
    }
    return e;
}

inline std::vector<JournalEntry> series(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<JournalEntry> out;
    for (int i = 0; i < count; ++i)
        out.push_back(entry(rng));
    return out;
}

} // namespace journalentries

#endif
