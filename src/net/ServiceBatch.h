#pragma once

#include <QByteArray>
#include <QtGlobal>

struct FigureEvent;

// The service link's outgoing lines that have not been handed to the connection yet, and
// when they are to go. Every write to the service is a system call that also wakes the
// service, so the figures of several ticks go in one: lines that can wait (the figures and
// the clock) leave at most once every `Interval`, with the end of the first tick after it, so
// that the write costs no wake-up of its own. Lines the service should show without delay (a
// name, a character, the stage, a game's end, a Reset, the score, what a connection says
// first) take the whole batch with them at the next turn of the event loop, in order. Plain
// C++: the caller passes the time (milliseconds of any steady clock) and writes the bytes.
class ServiceBatch
{
public:
    // The least time between two writes of lines that can wait.
    static constexpr qint64 Interval = 50; // ms
    // Lines that can wait are written at a tick's end once they are due; when no tick ends
    // (the emulator was lost) they go this long after.
    static constexpr qint64 TickSlack = 20; // ms: a tick and a late timer
    // A batch this large goes at the next turn of the event loop whatever the time: a replay
    // at full speed makes lines far faster than a live game.
    static constexpr int FullSize = 32 * 1024;

    ServiceBatch();

    // Whether the service should hear of the event at once rather than within `Interval`.
    static bool mustGoAtOnce(const FigureEvent& event);

    // Appends the event's lines (none for the events the service has no message for);
    // returns whether there were any.
    bool add(const FigureEvent& event);
    // Appends lines formed by the caller.
    void addLines(const char* lines, int size);
    // The lines held go at the next turn of the event loop.
    void hurry() { urgent = !lines.isEmpty(); }

    const QByteArray& bytes() const { return lines; }
    int size() const { return lines.size(); }
    bool isEmpty() const { return lines.isEmpty(); }

    // How long after `now` the batch may be written at a tick's end: 0 from now on, -1 never
    // (it is empty).
    qint64 dueIn(qint64 now) const;
    // How long after `now` the batch is to be written whether or not a tick ends: 0 at the
    // next turn of the event loop, -1 never.
    qint64 latestIn(qint64 now) const;
    // The bytes were handed to the connection at `now`: the batch starts afresh.
    void written(qint64 now);
    // The bytes are dropped unsent (the connection is gone); the time of the last write stays.
    void drop();

private:
    QByteArray lines;
    bool urgent = false;
    qint64 lastWrite = 0;
    bool everWritten = false; // until the first write, lines go at once
};
