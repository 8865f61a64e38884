// ringside-query [--host H] [--port P] TOKEN...   (--help, --version)
//
// Sends the tokens to the query server, each ended by a NUL, and prints every answer on a
// line of its own: the answer's text up to its first NUL. Tokens that the server does not
// answer print nothing, and the tool does not wait for them.
//
// Exit codes: 0 when every answer came, 1 when the server cannot be reached or falls
// silent, 2 for a wrong command line.

#include "net/QueryProtocol.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdio>
#include <vector>

namespace {

constexpr int AnswerSize = 16;
constexpr int BurstLimit = 64; // the server reads at most this many bytes at a time
constexpr int TokenLimit = 63; // so that a token and its NUL fit into one read
constexpr int WaitMs = 10000;

bool isPlayerToken(const QByteArray& token)
{
    return token.size() == 2 && token[0] == 'p' && token[1] >= '1' && token[1] <= '4';
}

bool isGameKey(const QByteArray& token)
{
    for (const char* key : QueryProtocol::GameKeys)
        if (token == key)
            return true;
    return false;
}

// Tokens sent together in one write of at most 64 bytes, and how many of them are answered.
struct Burst
{
    QByteArray bytes;
    int answers = 0;
};

// Follows the server's rules: a game key is answered; a player token is not, but whatever
// token comes next is, as that player's figure key, even when it is no key at all.
std::vector<Burst> plan(const QList<QByteArray>& tokens)
{
    std::vector<Burst> bursts(1);
    bool playerSelected = false;
    for (const QByteArray& token : tokens) {
        if (bursts.back().bytes.size() + token.size() + 1 > BurstLimit)
            bursts.emplace_back();
        Burst& burst = bursts.back();
        burst.bytes.append(token).append('\0');
        if (playerSelected) {
            playerSelected = false;
            ++burst.answers;
        } else if (isPlayerToken(token)) {
            playerSelected = true;
        } else if (isGameKey(token)) {
            ++burst.answers;
        }
    }
    return bursts;
}

QByteArray usageText()
{
    QByteArray text = "Asks Ringside's query server and prints each answer on a line.\n"
                      "Game keys:";
    for (const char* key : QueryProtocol::GameKeys)
        text.append(' ').append(key);
    text.append("\nAfter p1, p2, p3 or p4, a figure of that player:");
    for (const char* key : QueryProtocol::FigureKeys)
        text.append(' ').append(key);
    return text;
}

int usage(const char* problem)
{
    std::fprintf(stderr, "ringside-query: %s\n%s\n", problem, usageText().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLocal8Bit(usageText()));
    // Everything after the first token is a token, even when it looks like an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({"h", "help"}, "Displays this help and exits.");
    const QCommandLineOption version({"v", "version"}, "Displays the version and exits.");
    const QCommandLineOption hostOption("host", "Host of the query server (default localhost).",
                                        "HOST", "localhost");
    const QCommandLineOption portOption("port", "Port of the query server (default 4667).", "PORT",
                                        "4667");
    parser.addOptions({help, version, hostOption, portOption});
    parser.addPositionalArgument("TOKEN",
                                 "A game key, or p1..p4 and one of that player's "
                                 "figures.",
                                 "TOKEN...");
    if (!parser.parse(application.arguments()))
        return usage(qPrintable(parser.errorText()));
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("ringside-query %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }

    const QString host = parser.value(hostOption);
    bool portOk = false;
    const uint portValue = parser.value(portOption).toUInt(&portOk);
    if (!portOk || portValue == 0 || portValue > 65535)
        return usage("the port must be a number from 1 to 65535");
    const quint16 port = quint16(portValue);

    QList<QByteArray> tokens;
    for (const QString& argument : parser.positionalArguments()) {
        const QByteArray token = argument.toLocal8Bit();
        if (token.size() > TokenLimit)
            return usage("a token has at most 63 bytes");
        tokens.append(token);
    }
    if (tokens.isEmpty())
        return usage("no token given");

    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(WaitMs)) {
        std::fprintf(stderr, "ringside-query: cannot reach %s port %u: %s\n", qPrintable(host),
                     unsigned(port), qPrintable(socket.errorString()));
        return 1;
    }

    // One burst at a time, its answers read before the next goes out.
    for (const Burst& burst : plan(tokens)) {
        socket.write(burst.bytes);
        const int expected = burst.answers * AnswerSize;
        QByteArray answers;
        while (answers.size() < expected) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(WaitMs)) {
                // A server that has all the connections it serves closes new ones at once.
                const bool closed = socket.error() == QAbstractSocket::RemoteHostClosedError;
                std::fprintf(stderr, "ringside-query: the server did not answer: %s%s\n",
                             qPrintable(socket.errorString()),
                             closed ? " (it may be serving all the connections it takes; try "
                                      "again)"
                                    : "");
                return 1;
            }
            answers += socket.read(expected - answers.size());
        }
        if (expected == 0)
            socket.waitForBytesWritten(WaitMs); // nothing to wait for but the write itself
        for (int at = 0; at < expected; at += AnswerSize) {
            const QByteArray answer = answers.mid(at, AnswerSize);
            const int end = answer.indexOf('\0');
            const QByteArray text = end < 0 ? answer : answer.left(end);
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(WaitMs);
    return 0;
}
