#include "protocol/IdMessageReader.h"

namespace {

QByteArray untilNul(const QByteArray& line)
{
    const int nul = line.indexOf('\0');
    return nul < 0 ? line : line.left(nul);
}

} // namespace

bool IdMessageReader::next(QByteArray* id)
{
    QByteArray line;
    for (;;) {
        const LineReader::Result result = lines.next(&line);
        if (result == LineReader::Result::NeedMore)
            return false;
        if (result == LineReader::Result::Overlong) {
            idLineSeen = false;
            resumeLineSeen = false;
            continue;
        }
        const QByteArray text = untilNul(line);
        if (idLineSeen) {
            idLineSeen = false;
            *id = text;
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
    }
}

void IdMessageReader::clear()
{
    lines.clear();
    idLineSeen = false;
    resumeLineSeen = false;
    token.clear();
}
