#ifndef EDITHISTORY_H
#define EDITHISTORY_H

#include "EditRecord.h"

#include <QRect>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// The undo and redo stacks of both layers. Records live in layer pixels, so
// the history outlives a resize of the window. It is bounded twice: at most
// `depth` records per layer, and all records together within a byte budget;
// the oldest records go first. It also knows which layers differ from their
// files: the state a layer was loaded or saved in is remembered by the
// newest record it had then.
class EditHistory
{
public:
    // Newest first.
    using Stack = std::deque<std::unique_ptr<EditRecord>>;

    enum Layer
    {
        Base = 0,
        Lens = 1
    };

    enum
    {
        DefaultDepth = 20
    };

    static constexpr std::size_t DefaultBudget = std::size_t(512) << 20;

    EditHistory();

    void setBudget(std::size_t bytes) { budgetBytes = bytes; }
    std::size_t budget() const { return budgetBytes; }
    // What the records of both layers hold.
    std::size_t bytes() const { return total; }

    const Stack &undoStack(int layer) const { return stacks[layer].undo; }
    const Stack &redoStack(int layer) const { return stacks[layer].redo; }
    bool canUndo() const;
    bool canRedo() const;

    // Takes a new record of `layer`: the redo stacks of both layers go, and
    // the oldest records go while there are more than `depth` in the layer
    // or more bytes than the budget. Returns how many records the budget
    // pushed out (the new one counts when it alone is beyond the budget).
    int push(int layer, std::unique_ptr<EditRecord> record);
    // Takes back the newest record of `layer` in `target` and keeps it for
    // redo; the view copy then shows the records that remain. Returns the
    // layer pixels changed (empty when there was nothing to undo).
    QRect undo(int layer, EditTarget &target);
    // Draws the newest undone record of `layer` again and keeps it for undo.
    QRect redo(int layer, EditTarget &target);

    // The serial number the next record gets.
    std::uint64_t nextSerial() const { return serial + 1; }
    // Whether `layer` differs from the state it was loaded or saved in.
    bool modified(int layer) const;
    // The layer's current state is what its file holds.
    void markSaved(int layer);
    // How many records lie between the state the file holds and the
    // current one, undone ones included; 1 when that state is no longer known.
    int stepsFromSaved(int layer) const;
    // Forgets every record; both layers are as their files.
    void clear();
    // Forgets every record but not whether a layer differs from its file.
    void forget();

private:
    struct Stacks
    {
        Stack undo;
        Stack redo;
        // Serial of the newest record ever dropped from the bottom of undo:
        // what a layer with an empty undo stack still carries.
        std::uint64_t floor = 0;
        // The state the file holds, as the newest record's serial then.
        std::uint64_t saved = 0;
    };

    std::uint64_t state(int layer) const;
    void dropOldest(int layer);
    void dropRedo();
    // The layer whose oldest undo record is older, -1 when both are empty.
    int oldestLayer() const;

    Stacks stacks[2];
    std::size_t budgetBytes = DefaultBudget;
    std::size_t total = 0;
    std::uint64_t serial = 0;
};

#endif
