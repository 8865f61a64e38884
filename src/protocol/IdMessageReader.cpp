#include "protocol/IdMessageReader.h"

namespace {

QByteArray untilNul(const QByteArray& line)
{
    const int nul = line.indexOf('\0');
    return nul < 0 ? line : line.left(nul);
}

// A name as the window's field could hold it: UTF-8, bounded, no control character (C0, DEL,
// C1), which would reach the service's messages and the console. Empty when it is one.
QString nameError(const QByteArray& line, QString* name)
{
    if (line.size() > IdMessageReader::MaxNameBytes)
        return QStringLiteral("a name of %1 bytes").arg(line.size());
    // Invalid bytes come back as replacement characters, which encode otherwise.
    *name = QString::fromUtf8(line);
    if (name->toUtf8() != line)
        return QStringLiteral("a name that is not UTF-8");
    for (const QChar c : *name) {
        const ushort code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            return QStringLiteral("a name with a control character");
    }
    return QString();
}

} // namespace

bool IdMessageReader::next(Message* message)
{
    QByteArray line;
    for (;;) {
        const LineReader::Result result = lines.next(&line);
        if (result == LineReader::Result::NeedMore)
            return false;
        if (namesPending > 0) {
            // A name's line, whatever it holds: an overlong one still ends where its line does.
            if (result == LineReader::Result::Overlong)
                overlongName = true;
            else
                nameLines.append(line);
            if (--namesPending > 0)
                continue;
            message->kind = Message::Kind::Names;
            message->names.clear();
            message->error.clear();
            if (overlongName)
                message->error = QStringLiteral("a name over %1 bytes").arg(MaxNameBytes);
            for (const QByteArray& nameLine : nameLines) {
                QString name;
                if (message->error.isEmpty())
                    message->error = nameError(nameLine, &name);
                message->names.append(name);
            }
            if (!message->error.isEmpty()) {
                message->kind = Message::Kind::BadNames;
                message->names.clear();
            }
            return true;
        }
        if (result == LineReader::Result::Overlong) {
            idLineSeen = false;
            resumeLineSeen = false;
            continue;
        }
        const QByteArray text = untilNul(line);
        if (idLineSeen) {
            idLineSeen = false;
            idOnStream = true;
            message->kind = Message::Kind::Id;
            message->id = text;
            return true;
        }
        if (resumeLineSeen) {
            resumeLineSeen = false;
            // One plain word: it goes back to the service as part of a line.
            if (!text.isEmpty() && text.size() <= 64 && !text.contains(' ') && !text.contains('\r'))
                token = text;
            continue;
        }
        idLineSeen = text == "id";
        resumeLineSeen = text == "resume";
        // Before the stream's first id no line is a command: the id is read as it always was.
        if (text == "names" && idOnStream) {
            namesPending = 4;
            nameLines.clear();
            overlongName = false;
        } else if (text == "newSeries" && idOnStream) {
            message->kind = Message::Kind::NewSeries;
            return true;
        }
    }
}

bool IdMessageReader::next(QByteArray* id)
{
    Message message;
    while (next(&message)) {
        if (message.kind == Message::Kind::Id) {
            *id = message.id;
            return true;
        }
    }
    return false;
}

void IdMessageReader::clear()
{
    lines.clear();
    idLineSeen = false;
    resumeLineSeen = false;
    idOnStream = false;
    namesPending = 0;
    nameLines.clear();
    overlongName = false;
    token.clear();
}
