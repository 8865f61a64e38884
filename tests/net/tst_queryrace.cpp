#include "game/Game.h"
#include "game/Names.h"
#include "net/QueryProtocol.h"
#include "net/RVClient.h"
#include "net/RVServer.h"
#include "tests/game/RecordFiller.h"
#include "tests/net/QueryBytes.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// Queries ask for every key over and over while the GUI thread writes the record on every
// tick, resets it, and the client replaces its id. Every answer must be a value its field
// could have held. Built with ThreadSanitizer too, where it must report nothing.

namespace {

constexpr int Timeout = 60000;

bool isNumber(const QByteArray& text, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= low && value <= high;
}

// What the writer below can have stored in each field, in its answer form.
const QByteArray idA = "first-id";
const QByteArray idB = "the-second-id-is-longer-than-16";

bool plausible(const QByteArray& key, const QByteArray& text)
{
    if (key == "id")
        return text.isEmpty() || text == idA.left(16) || text == idB.left(16);
    if (key == "stage")
        return text == stageName(36) || text == stageName(28) || text == "Unknown";
    if (key == "distanceFromCenter")
        return text.size() == 5; // "0.000" to "999.2" here
    if (key.endsWith("Percentage"))
        return isNumber(text, 0, 100);
    return isNumber(text, 0, 4000);
}

// Checks a whole round of replies against the keys asked.
bool plausibleReplies(const QVector<QByteArray>& keys, const QByteArray& replies)
{
    if (replies.size() != keys.size() * 16)
        return false;
    for (int k = 0; k < keys.size(); ++k) {
        const QByteArray block = replies.mid(k * 16, 16);
        if (!plausible(keys[k], block.left(block.indexOf('\0'))))
            return false;
    }
    return true;
}

// The GUI thread's side: a tick every millisecond writes every field that the server reads,
// every 50th tick resets the record, every 20th brings the client a new id.
class Writer
{
public:
    Writer()
    {
        service.listen(QHostAddress::LocalHost);
        client = std::make_unique<RVClient>(QStringLiteral("127.0.0.1"), service.serverPort(),
                                            QStringLiteral("http://localhost:4666/series/"));
        if (QTest::qWaitFor([&] { return service.hasPendingConnections(); }, Timeout))
            link.reset(service.nextPendingConnection());
        QObject::connect(&ticker, &QTimer::timeout, [this] { writeTick(); });
        ticker.start(1);
    }

    bool ready() const { return link != nullptr; }

    Game game;
    std::unique_ptr<RVClient> client;
    int ticks = 0;

private:
    void writeTick()
    {
        ++ticks;
        const std::uint32_t k = ticks % 1000;
        writeEveryField(game, k, {std::uint8_t(k), k % 2 ? 36u : 28u, (k % 100) / 100.0, k + 0.25});
        if (ticks % 50 == 0)
            game.resetGame();
        if (ticks % 20 == 0)
            link->write("id\n" + (ticks % 40 ? idA : idB) + "\n");
    }

    QTcpServer service;
    std::unique_ptr<QTcpSocket> link;
    QTimer ticker;
};

constexpr int Queriers = 3;
constexpr int Rounds = 100;       // at least, per querier
constexpr int MinimumTicks = 300; // and until the writer has ticked this often

} // namespace

class TestQueryRace : public QObject
{
    Q_OBJECT

private slots:
    // Each querier runs the conversation of a connection thread on its own thread, straight
    // on the record and the client: everything those threads share, and nothing of Qt's
    // own thread hand-over, which ThreadSanitizer cannot see into.
    void conversationsWhileTheRecordIsWritten()
    {
        Writer writer;
        QVERIFY(writer.ready());
        QVector<QByteArray> keys;
        const QByteArray request = everyKey(&keys);
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> queriers;
        for (int i = 0; i < Queriers; ++i) {
            queriers.emplace_back([&] {
                RVClient* client = writer.client.get();
                QueryProtocol protocol(&writer.game, [client] { return client->currentId(); });
                for (int round = 0; round < Rounds || !stop.load(); ++round) {
                    QByteArray replies;
                    for (int at = 0; at < request.size(); at += 64)
                        protocol.receive(request.constData() + at,
                                         std::min(64, request.size() - at), replies);
                    if (!plausibleReplies(keys, replies))
                        ++wrong;
                    ++rounds;
                }
            });
        }

        QTRY_VERIFY_WITH_TIMEOUT(rounds.load() >= Queriers * Rounds && writer.ticks >= MinimumTicks,
                                 5 * Timeout);
        stop = true;
        for (auto& querier : queriers)
            querier.join();
        QCOMPARE(wrong.load(), 0);
    }

    // The same over real connections.
    void connectionsWhileTheRecordIsWritten()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP("Qt hands a finished thread to the GUI thread through locks that "
              "ThreadSanitizer cannot see in the uninstrumented Qt libraries");
#endif
        Writer writer;
        QVERIFY(writer.ready());
        RVServer server(&writer.game, writer.client.get(), 0);
        QVERIFY(server.isListening());
        QVector<QByteArray> keys;
        const QByteArray request = everyKey(&keys);
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> peers;
        for (int i = 0; i < Queriers; ++i) {
            peers.emplace_back([&] {
                QTcpSocket peer;
                peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
                if (!peer.waitForConnected(Timeout)) {
                    ++wrong;
                    return;
                }
                for (int round = 0; round < Rounds || !stop.load(); ++round) {
                    // Sent in pieces of at most 64 bytes, as the server reads them.
                    for (int at = 0; at < request.size(); at += 64)
                        peer.write(request.mid(at, 64));
                    QByteArray got;
                    while (got.size() < keys.size() * 16) {
                        if (peer.bytesAvailable() == 0 && !peer.waitForReadyRead(Timeout))
                            break;
                        got += peer.read(keys.size() * 16 - got.size());
                    }
                    if (!plausibleReplies(keys, got))
                        ++wrong;
                    ++rounds;
                }
            });
        }

        QTRY_VERIFY_WITH_TIMEOUT(rounds.load() >= Queriers * Rounds && writer.ticks >= MinimumTicks,
                                 5 * Timeout);
        stop = true;
        for (auto& peer : peers)
            peer.join();
        QCOMPARE(wrong.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }
};

QTEST_GUILESS_MAIN(TestQueryRace)
#include "tst_queryrace.moc"
