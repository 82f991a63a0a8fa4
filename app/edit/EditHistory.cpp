/*
 * Keeps per-layer undo and redo deques of EditRecords, newest at the front, and a running byte
 * total of all they hold. push() numbers each record with a rising serial and trims by depth and
 * budget; undo() and redo() move the front record between a layer's two stacks, applying it to the
 * EditTarget. A layer's state is its newest undo serial, or floor when that stack is empty, and it
 * is modified while that differs from saved.
 */
#include "EditHistory.h"

#include <algorithm>
#include <utility>

EditHistory::EditHistory() = default;

bool EditHistory::canUndo() const
{
    return !stacks[Base].undo.empty() || !stacks[Lens].undo.empty();
}

bool EditHistory::canRedo() const
{
    return !stacks[Base].redo.empty() || !stacks[Lens].redo.empty();
}

std::uint64_t EditHistory::state(int layer) const
{
    const Stacks &s = stacks[layer];
    return s.undo.empty() ? s.floor : s.undo.front()->serial;
}

bool EditHistory::modified(int layer) const
{
    return state(layer) != stacks[layer].saved;
}

void EditHistory::markSaved(int layer)
{
    stacks[layer].saved = state(layer);
}

// Example: undo [9, 7, 4] with saved 4 gives 2, records 9 and 7; with saved 12 found in redo [10,
// 12], it gives 2, the undone records to redo.
int EditHistory::stepsFromSaved(int layer) const
{
    if (!modified(layer))
        return 0;
    const Stacks &s = stacks[layer];
    int steps = 0;
    for (const auto &r : s.undo) {
        if (r->serial == s.saved)
            return steps;
        ++steps;
    }
    if (s.saved == s.floor)
        return steps;
    steps = 0;
    for (const auto &r : s.redo) {
        ++steps;
        if (r->serial == s.saved)
            return steps;
    }
    // Records beyond the depth went: at least those still here.
    return std::max(1, int(s.undo.size()));
}

void EditHistory::clear()
{
    for (Stacks &s : stacks) {
        s.undo.clear();
        s.redo.clear();
        s.floor = 0;
        s.saved = 0;
    }
    total = 0;
}

void EditHistory::forget()
{
    for (int layer : {Base, Lens}) {
        const bool wasModified = modified(layer);
        Stacks &s = stacks[layer];
        s.undo.clear();
        s.redo.clear();
        // A fresh serial no record carries, so the empty stack reads as this state; a modified
        // layer gets saved 0, which never equals it, and stays modified.
        s.floor = ++serial;
        s.saved = wasModified ? 0 : s.floor;
    }
    total = 0;
}

void EditHistory::dropOldest(int layer)
{
    Stacks &s = stacks[layer];
    total -= s.undo.back()->bytes();
    // The dropped record's change stays in the layer, so an empty stack now stands for the state
    // this record left.
    s.floor = s.undo.back()->serial;
    s.undo.pop_back();
}

void EditHistory::dropRedo()
{
    for (Stacks &s : stacks) {
        for (const auto &r : s.redo)
            total -= r->bytes();
        s.redo.clear();
    }
}

int EditHistory::oldestLayer() const
{
    const Stack &b = stacks[Base].undo;
    const Stack &l = stacks[Lens].undo;
    if (b.empty())
        return l.empty() ? -1 : int(Lens);
    if (l.empty())
        return Base;
    return b.back()->serial < l.back()->serial ? int(Base) : int(Lens);
}

int EditHistory::push(int layer, std::unique_ptr<EditRecord> record)
{
    dropRedo();
    record->serial = ++serial;
    const std::size_t size = record->bytes();
    Stacks &s = stacks[layer];
    s.undo.push_front(std::move(record));
    total += size;
    while (s.undo.size() > std::size_t(DefaultDepth))
        dropOldest(layer);
    int pushedOut = 0;
    // Only trims made for the budget are counted; comparing both layers' oldest serials lets a
    // lens push drop base records first.
    while (total > budgetBytes) {
        const int oldest = oldestLayer();
        if (oldest < 0)
            break;
        dropOldest(oldest);
        ++pushedOut;
    }
    return pushedOut;
}

QRect EditHistory::undo(int layer, EditTarget &target)
{
    Stacks &s = stacks[layer];
    if (s.undo.empty())
        return QRect();
    std::unique_ptr<EditRecord> record = std::move(s.undo.front());
    s.undo.pop_front();
    record->undo(target);
    const QRect changed = record->bounds() & target.layerRect();
    // Where records share view pixels, the view copy now shows the colours
    // put back: the records that remain are drawn over it again, oldest
    // first. Their layer pixels are already right.
    if (target.isBase()) {
        const QRect around = target.viewNeighbourhood(changed);
        // Walking the newest-first deque backwards replays the remaining records oldest first.
        for (auto r = s.undo.rbegin(); r != s.undo.rend(); ++r)
            (*r)->replayView(target, around);
    }
    s.redo.push_front(std::move(record));
    return changed;
}

QRect EditHistory::redo(int layer, EditTarget &target)
{
    Stacks &s = stacks[layer];
    if (s.redo.empty())
        return QRect();
    std::unique_ptr<EditRecord> record = std::move(s.redo.front());
    s.redo.pop_front();
    record->replay(target);
    const QRect changed = record->bounds() & target.layerRect();
    s.undo.push_front(std::move(record));
    return changed;
}
