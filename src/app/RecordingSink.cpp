#include "app/RecordingSink.h"

#include "recording/RecordingSession.h"
#include "stats/FigureEvent.h"
#include "stats/FigureStream.h"

RecordingSink::RecordingSink(RecordingSession* session, FigureStream* stream)
    : session(session), stream(stream)
{
    stream->addSink(this);
}

RecordingSink::~RecordingSink()
{
    stream->removeSink(this);
}

void RecordingSink::take(const FigureEvent& event)
{
    switch (event.kind) {
    case FigureEvent::Kind::Name:
        session->name(event.player, event.text);
        break;
    case FigureEvent::Kind::Id:
        session->seriesId(event.text);
        break;
    default:
        break;
    }
}
