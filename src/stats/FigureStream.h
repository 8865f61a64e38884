#pragma once

#include "stats/FigureSink.h"

#include <vector>

struct FigureEvent;

// Hands every event to each of its sinks, in the order they were added. The stream owns no
// sink; a sink that goes away first removes itself. It is a sink itself, so that whoever
// reports figures (the handlers) sees one sink, however many listen behind it.
class FigureStream : public FigureSink
{
public:
    void addSink(FigureSink* sink);
    void removeSink(FigureSink* sink);
    void publish(const FigureEvent& event) const;

    void take(const FigureEvent& event) override { publish(event); }

private:
    std::vector<FigureSink*> sinks;
};
