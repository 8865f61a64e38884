#include "net/ServiceMessage.h"

#include "stats/FigureEvent.h"

#include <charconv>

namespace {

// One argument line. A line feed or carriage return inside a text (a pasted player name)
// would split it into further messages for the service, so such characters go out as
// blanks.
void appendLine(QByteArray& message, const char* text)
{
    const int start = message.size();
    message.append(text);
    for (int i = start; i < message.size(); ++i) {
        if (message[i] == '\n' || message[i] == '\r')
            message[i] = ' ';
    }
    message.append('\n');
}

void appendPlayerLine(QByteArray& message, int player)
{
    message.append('p');
    message.append(QByteArray::number(player));
    message.append('\n');
}

// "%f" as in the C locale, whatever locale the application runs in.
void appendFigureLine(QByteArray& message, double value)
{
    char text[400]; // the largest double has 309 integer digits
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    message.append(text, int(result.ptr - text));
    message.append('\n');
}

QByteArray nameMessage(int player, const char* name)
{
    QByteArray message("name\n");
    appendPlayerLine(message, player);
    appendLine(message, name);
    return message;
}

QByteArray valueMessage(int player, const char* key, double value)
{
    // Sent some twenty times a tick: one allocation for the whole message, where growing it
    // line by line took several.
    QByteArray message;
    message.reserve(64);
    message.append("update\n");
    appendPlayerLine(message, player);
    appendLine(message, key);
    appendFigureLine(message, value);
    return message;
}

QByteArray textMessage(int player, const char* key, const char* text)
{
    QByteArray message("update\n");
    appendPlayerLine(message, player);
    appendLine(message, key);
    appendLine(message, text);
    return message;
}

QByteArray gameTextMessage(const char* key, const char* text)
{
    QByteArray message("update\nnull\n");
    appendLine(message, key);
    appendLine(message, text);
    return message;
}

QByteArray gameNumberMessage(const char* key, qint64 value)
{
    QByteArray message("update\nnull\n");
    appendLine(message, key);
    message.append(QByteArray::number(value));
    message.append('\n');
    return message;
}

QByteArray scoresMessage(const char* scores)
{
    QByteArray message("scores\n");
    appendLine(message, scores);
    return message;
}

} // namespace

QByteArray serviceMessage(const FigureEvent& event)
{
    using Kind = FigureEvent::Kind;
    switch (event.kind) {
    case Kind::Name:
        return nameMessage(event.player, event.text);
    case Kind::Value:
        return valueMessage(event.player, event.key, event.value);
    case Kind::Text:
        return textMessage(event.player, event.key, event.text);
    case Kind::GameText:
        return gameTextMessage(event.key, event.text);
    case Kind::GameNumber:
        return gameNumberMessage(event.key, event.number);
    case Kind::NewRound:
        return QByteArrayLiteral("newRound\n");
    case Kind::Reset:
        return QByteArrayLiteral("reset\n");
    case Kind::Scores:
        return scoresMessage(event.text);
    case Kind::Id:
    case Kind::Attach:
    case Kind::Detach:
    case Kind::TickEnd:
        break; // the service's protocol has no message for these
    }
    return QByteArray();
}
