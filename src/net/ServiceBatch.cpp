#include "net/ServiceBatch.h"

#include "net/ServiceMessage.h"
#include "stats/FigureEvent.h"

namespace {

// A few ticks of a game's figures; the batch keeps its memory when it is written.
constexpr int Reserved = 4096;

} // namespace

ServiceBatch::ServiceBatch()
{
    lines.reserve(Reserved);
}

bool ServiceBatch::mustGoAtOnce(const FigureEvent& event)
{
    using Kind = FigureEvent::Kind;
    switch (event.kind) {
    case Kind::Value:      // a figure: the next one follows within a few ticks
    case Kind::GameNumber: // the clock
        return false;
    default:
        return true;
    }
}

bool ServiceBatch::add(const FigureEvent& event)
{
    if (!appendServiceMessage(lines, event))
        return false;
    if (mustGoAtOnce(event))
        urgent = true;
    return true;
}

void ServiceBatch::addLines(const char* text, int size)
{
    lines.append(text, size);
}

qint64 ServiceBatch::dueIn(qint64 now) const
{
    if (lines.isEmpty())
        return -1;
    if (urgent || lines.size() >= FullSize || !everWritten)
        return 0;
    return qMax<qint64>(0, lastWrite + Interval - now);
}

qint64 ServiceBatch::latestIn(qint64 now) const
{
    if (lines.isEmpty())
        return -1;
    if (urgent || lines.size() >= FullSize)
        return 0;
    return dueIn(now) + TickSlack;
}

void ServiceBatch::written(qint64 now)
{
    lines.resize(0); // keeps the reserved memory
    urgent = false;
    lastWrite = now;
    everWritten = true;
}

void ServiceBatch::drop()
{
    lines.resize(0);
    urgent = false;
}
