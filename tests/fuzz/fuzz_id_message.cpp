// The service link's id handling: the same ids wherever the stream is cut, each a whole
// line without line feed or NUL, each after an "id" line.
#include "protocol/IdMessageReader.h"
#include "protocol/LineReader.h"
#include "tests/fuzz/FuzzInput.h"

#include <QByteArrayList>
#include <algorithm>
#include <cstdlib>

namespace {

void drain(IdMessageReader& reader, QByteArrayList& out)
{
    QByteArray id;
    while (reader.next(&id)) {
        if (id.contains('\n') || id.contains('\0') || id.size() > LineReader::MaxLineLength)
            std::abort();
        out << id;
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

    // An id needs the line "id" before it, so there are never more ids than such lines.
    const int idLines = int(stream.count("id\n")) + int(stream.count(QByteArray("id\0", 3)));
    if (wholeIds != pieceIds || wholeIds.size() > idLines)
        std::abort();
    return 0;
}
