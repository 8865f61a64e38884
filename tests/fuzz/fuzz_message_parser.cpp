// The stand-in service's message framing: the same messages wherever the stream is cut, each
// with as many argument lines as its command takes, and the same reason when it stops.
#include "protocol/MessageParser.h"
#include "tests/fuzz/FuzzInput.h"

#include <QByteArrayList>
#include <algorithm>
#include <cstdlib>

namespace {

// Messages in a flat list, each ended by a marker; false once the stream has ended.
bool drain(MessageParser& parser, QByteArrayList& out)
{
    Message message;
    for (;;) {
        switch (parser.next(&message)) {
        case MessageParser::Result::NeedMore:
            return true;
        case MessageParser::Result::UnknownCommand:
            if (MessageParser::argumentCount(message.command) >= 0)
                std::abort();
            out << QByteArrayLiteral("<unknown>") << message.command;
            return false;
        case MessageParser::Result::LineTooLong:
            out << QByteArrayLiteral("<too long>");
            return false;
        case MessageParser::Result::Message:
            if (MessageParser::argumentCount(message.command) != message.arguments.size())
                std::abort();
            out << message.command << message.arguments << QByteArrayLiteral("<end>");
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const QByteArray stream(input.data(), int(input.size()));

    MessageParser whole;
    QByteArrayList wholeMessages;
    whole.append(stream);
    drain(whole, wholeMessages);

    // The caller closes the connection at the first unknown command or overlong line.
    MessageParser pieces;
    QByteArrayList pieceMessages;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(input.nextPieceSize(), input.size() - at);
        pieces.append(stream.mid(int(at), int(n)));
        at += n;
        if (!drain(pieces, pieceMessages))
            break;
    }

    if (wholeMessages != pieceMessages)
        std::abort();
    return 0;
}
