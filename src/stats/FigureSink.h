#pragma once

struct FigureEvent;

// A receiver of the figure stream: the service link, the feed, a test's recorder.
class FigureSink
{
public:
    virtual ~FigureSink() = default;
    // Called on the GUI thread for every event, in the order the events happened. It must
    // not wait for anything outside the program: the tick is waiting for it.
    virtual void take(const FigureEvent& event) = 0;
};
