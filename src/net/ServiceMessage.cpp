#include "net/ServiceMessage.h"

#include "stats/FigureEvent.h"
#include "stats/FigureText.h"

#include <charconv>
#include <cstring>

namespace {

// One argument line. A line feed or carriage return inside a text (a pasted player name)
// would split it into further messages for the service, so such characters go out as
// blanks.
void appendLine(QByteArray& lines, const char* text)
{
    const int start = lines.size();
    lines.append(text, int(std::strlen(text)));
    char* added = lines.data() + start;
    const char* const end = lines.constData() + lines.size();
    for (; added != end; ++added) {
        if (*added == '\n' || *added == '\r')
            *added = ' ';
    }
    lines.append('\n');
}

// A whole number in plain decimal, made on the stack: no allocation of its own.
void appendNumberLine(QByteArray& lines, qint64 value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    *result.ptr = '\n';
    lines.append(text, int(result.ptr + 1 - text));
}

void appendPlayerLine(QByteArray& lines, int player)
{
    lines.append('p');
    appendNumberLine(lines, player);
}

void appendFigureLine(QByteArray& lines, double value)
{
    const FigureText text(value);
    lines.append(text.data(), text.size());
    lines.append('\n');
}

} // namespace

bool appendServiceMessage(QByteArray& lines, const FigureEvent& event)
{
    using Kind = FigureEvent::Kind;
    switch (event.kind) {
    case Kind::Name:
        lines.append("name\n", 5);
        appendPlayerLine(lines, event.player);
        appendLine(lines, event.text);
        return true;
    case Kind::Value:
        lines.append("update\n", 7);
        appendPlayerLine(lines, event.player);
        appendLine(lines, event.key);
        appendFigureLine(lines, event.value);
        return true;
    case Kind::Text:
        lines.append("update\n", 7);
        appendPlayerLine(lines, event.player);
        appendLine(lines, event.key);
        appendLine(lines, event.text);
        return true;
    case Kind::GameText:
        lines.append("update\nnull\n", 12);
        appendLine(lines, event.key);
        appendLine(lines, event.text);
        return true;
    case Kind::GameNumber:
        lines.append("update\nnull\n", 12);
        appendLine(lines, event.key);
        appendNumberLine(lines, event.number);
        return true;
    case Kind::NewRound:
        lines.append("newRound\n", 9);
        return true;
    case Kind::Reset:
        lines.append("reset\n", 6);
        return true;
    case Kind::Scores:
        lines.append("scores\n", 7);
        appendLine(lines, event.text);
        return true;
    case Kind::Id:
    case Kind::Attach:
    case Kind::Detach:
    case Kind::TickEnd:
        break; // the service's protocol has no message for these
    }
    return false;
}

QByteArray serviceMessage(const FigureEvent& event)
{
    QByteArray lines;
    appendServiceMessage(lines, event);
    return lines;
}
