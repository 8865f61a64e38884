// The service link's line reader: the same lines and drops wherever the stream is cut, none
// longer than the limit and none holding a line feed, and never more bytes kept than a line.
#include "protocol/LineReader.h"
#include "tests/fuzz/FuzzInput.h"

#include <QByteArrayList>
#include <algorithm>
#include <cstdlib>

namespace {

// A small limit, so that short inputs reach overlong lines too.
constexpr int Limit = 16;

void drain(LineReader& reader, QByteArrayList& out)
{
    QByteArray line;
    for (;;) {
        const LineReader::Result result = reader.next(&line);
        if (result == LineReader::Result::NeedMore)
            break;
        if (result == LineReader::Result::Overlong) {
            out << QByteArrayLiteral("<overlong>");
            continue;
        }
        if (line.size() > Limit || line.contains('\n'))
            std::abort();
        out << line;
    }
    if (reader.pending() > Limit)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);

    LineReader whole(Limit);
    QByteArrayList wholeLines;
    whole.append(QByteArray(input.data(), int(input.size())));
    drain(whole, wholeLines);

    LineReader pieces(Limit);
    QByteArrayList pieceLines;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(input.nextPieceSize(), input.size() - at);
        pieces.append(QByteArray(input.data() + at, int(n)));
        drain(pieces, pieceLines);
        at += n;
    }

    if (wholeLines != pieceLines || whole.pending() != pieces.pending())
        std::abort();
    return 0;
}
