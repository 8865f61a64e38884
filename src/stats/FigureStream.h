#pragma once

#include <vector>

class FigureSink;
struct FigureEvent;

// Hands every event to each of its sinks, in the order they were added. The stream owns no
// sink; a sink that goes away first removes itself.
class FigureStream
{
public:
    void addSink(FigureSink* sink);
    void removeSink(FigureSink* sink);
    void publish(const FigureEvent& event) const;

private:
    std::vector<FigureSink*> sinks;
};
