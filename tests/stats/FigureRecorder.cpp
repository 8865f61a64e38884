/*
 * Turns events into the service's text with serviceMessage and queues them until takeMessages
 * hands the queue over and empties it.
 */
#include "tests/stats/FigureRecorder.h"

#include "net/ServiceMessage.h"

void FigureRecorder::take(const FigureEvent& event)
{
    QByteArray lines = serviceMessage(event);
    if (lines.isEmpty())
        return;
    // Cut before the replace below, or the message would end in a blank.
    lines.chop(1); // the last line's end
    messages << QString::fromUtf8(lines).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QStringList FigureRecorder::takeMessages()
{
    const QStringList taken = messages;
    messages.clear();
    return taken;
}
