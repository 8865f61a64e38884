#pragma once

#include "stats/FigureSink.h"

#include <QStringList>

// A FigureSink that keeps every event as the statistics service would receive it: the lines
// the service link forms for it, joined by blanks ("update p1 actions 0.500000"). Events the
// service has no message for are not kept.
class FigureRecorder : public FigureSink
{
public:
    void take(const FigureEvent& event) override;
    // Every message since the previous call, in order.
    QStringList takeMessages();

private:
    QStringList messages;
};
