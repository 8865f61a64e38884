#pragma once

#include <QByteArray>

struct FigureEvent;

// The lines the statistics service takes for one event of the figure stream, LF-terminated
// (docs/service.md, The line protocol); empty for the events its protocol has no message for.
// Whether a message goes out at all is the service link's choice.
QByteArray serviceMessage(const FigureEvent& event);
