/*
 * Passes each event straight on to a list of borrowed sinks, within the caller's own call.
 */
#include "stats/FigureStream.h"

#include "stats/FigureSink.h"

#include <algorithm>

void FigureStream::addSink(FigureSink* sink)
{
    // A sink listed twice would take every event twice.
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end())
        sinks.push_back(sink);
}

void FigureStream::removeSink(FigureSink* sink)
{
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void FigureStream::publish(const FigureEvent& event) const
{
    for (FigureSink* sink : sinks)
        sink->take(event);
}
