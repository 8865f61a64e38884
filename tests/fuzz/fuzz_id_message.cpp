// The service link's id handling: the same ids and commands wherever the stream is cut, each
// id a whole line without line feed or NUL after an "id" line, each name bounded and free of
// control characters.
#include "protocol/IdMessageReader.h"
#include "protocol/LineReader.h"
#include "tests/fuzz/FuzzInput.h"

#include <QByteArrayList>
#include <algorithm>
#include <cstdlib>

namespace {

void drain(IdMessageReader& reader, QByteArrayList& out)
{
    IdMessageReader::Message message;
    while (reader.next(&message)) {
        using Kind = IdMessageReader::Message::Kind;
        if (message.kind == Kind::Id) {
            const QByteArray& id = message.id;
            if (id.contains('\n') || id.contains('\0') || id.size() > LineReader::MaxLineLength)
                std::abort();
            out << id;
        } else if (message.kind == Kind::Names) {
            if (message.names.size() != 4)
                std::abort();
            QByteArray joined("names");
            for (const QString& name : message.names) {
                const QByteArray bytes = name.toUtf8();
                if (bytes.size() > IdMessageReader::MaxNameBytes)
                    std::abort();
                for (const QChar c : name) {
                    if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
                        std::abort();
                }
                joined += '\n' + bytes;
            }
            out << joined;
        } else {
            out << (message.kind == Kind::NewSeries ? "newSeries" : "bad names");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const QByteArray stream(input.data(), int(input.size()));

    IdMessageReader whole;
    QByteArrayList wholeIds;
    whole.append(stream);
    drain(whole, wholeIds);

    IdMessageReader pieces;
    QByteArrayList pieceIds;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(input.nextPieceSize(), input.size() - at);
        pieces.append(stream.mid(int(at), int(n)));
        drain(pieces, pieceIds);
        at += n;
    }

    // An id needs the line "id" before it, so there are never more messages than such lines
    // and command lines.
    const int lines = int(stream.count("id\n")) + int(stream.count(QByteArray("id\0", 3))) +
                      int(stream.count("names\n")) + int(stream.count(QByteArray("names\0", 6))) +
                      int(stream.count("newSeries\n")) +
                      int(stream.count(QByteArray("newSeries\0", 10)));
    if (wholeIds != pieceIds || wholeIds.size() > lines)
        std::abort();
    return 0;
}
