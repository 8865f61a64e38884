#pragma once

#include "stats/FigureSink.h"

class FigureStream;
class RecordingSession;

// The recording's share of the figure stream: the names the user types and the ids the
// service sends go into the recording as they happen. A Reset is not taken from here: the
// tracker also resets when the emulator goes away, which a replay does again from the detach
// itself, so start-up hands the recording the Reset button's alone.
class RecordingSink : public FigureSink
{
public:
    // Joins `stream` until destroyed.
    RecordingSink(RecordingSession* session, FigureStream* stream);
    ~RecordingSink() override;
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    void take(const FigureEvent& event) override;

private:
    RecordingSession* session;
    FigureStream* stream;
};
