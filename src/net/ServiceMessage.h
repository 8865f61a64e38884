#pragma once

#include <QByteArray>

struct FigureEvent;

// The lines the statistics service takes for one event of the figure stream, LF-terminated
// (docs/service.md, The line protocol), appended to `lines`; nothing for the events its
// protocol has no message for. Returns whether the event had lines. Whether a message goes
// out at all is the service link's choice.
bool appendServiceMessage(QByteArray& lines, const FigureEvent& event);

// The same lines as a message of their own (a test's record of the stream).
QByteArray serviceMessage(const FigureEvent& event);
