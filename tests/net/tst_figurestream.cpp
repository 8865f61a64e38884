// The figure stream: every operation of the service link becomes one typed event, handed to
// every sink in order, whether or not the service is there; the service's own sink writes
// nothing while unconnected.
#include "net/RVClient.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/FigureStream.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// Where the client's links lead; no page is opened.
const QString PageBase = QStringLiteral("http://localhost:4666/series/");

// Keeps each event as one line of text, copying what the event only lends.
class Recorder : public FigureSink
{
public:
    void take(const FigureEvent& event) override
    {
        seen.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                        .arg(int(event.kind))
                        .arg(event.player)
                        .arg(QString::fromUtf8(event.key), QString::fromUtf8(event.text),
                             QString::fromUtf8(event.link))
                        .arg(event.value)
                        .arg(event.number));
    }
    QStringList seen;
};

QString line(FigureEvent::Kind kind, int player, const char* key, const char* text, double value,
             qint64 number)
{
    return QStringLiteral("%1 %2 %3 %4  %5 %6")
        .arg(int(kind))
        .arg(player)
        .arg(QString::fromUtf8(key), QString::fromUtf8(text))
        .arg(value)
        .arg(number);
}

} // namespace

class TestFigureStream : public QObject
{
    Q_OBJECT

private slots:
    void everyMessageIsAnEvent();
    void sinksComeAndGo();
};

void TestFigureStream::everyMessageIsAnEvent()
{
    // A port nobody listens on: the client stays unconnected.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    FigureStream stream;
    RVClient client(QStringLiteral("127.0.0.1"), port, PageBase, &stream);
    Recorder recorder;
    stream.addSink(&client);
    stream.addSink(&recorder);

    using Kind = FigureEvent::Kind;
    client.sendName(2, "<b>Bea");
    client.sendValue(1, "damage", 12.5);
    client.sendText(3, "character", "Fox");
    client.sendGameText("stage", "Battlefield");
    client.sendGameNumber("seconds", 75);
    client.sendNewRound();
    client.setScores("1 - 0 ");
    client.sendReset();
    QCOMPARE(
        recorder.seen,
        QStringList(
            {line(Kind::Name, 2, "", "<b>Bea", 0, 0), line(Kind::Value, 1, "damage", "", 12.5, 0),
             line(Kind::Text, 3, "character", "Fox", 0, 0),
             line(Kind::GameText, 0, "stage", "Battlefield", 0, 0),
             line(Kind::GameNumber, 0, "seconds", "", 0, 75), line(Kind::NewRound, 0, "", "", 0, 0),
             line(Kind::Scores, 0, "", "1 - 0 ", 0, 0), line(Kind::Reset, 0, "", "", 0, 0)}));
    QVERIFY(client.isOffline());
}

void TestFigureStream::sinksComeAndGo()
{
    FigureStream stream;
    RVClient client(QStringLiteral("127.0.0.1"), 1, PageBase, &stream);
    Recorder first;
    Recorder second;
    stream.addSink(&client);
    stream.addSink(&first);
    stream.addSink(&second);
    stream.addSink(&first); // once is enough
    client.sendNewRound();
    stream.removeSink(&first);
    client.sendReset();
    QCOMPARE(first.seen.size(), 1);
    QCOMPARE(second.seen.size(), 2);
    stream.publish(FigureEvent::mark(FigureEvent::Kind::TickEnd));
    QCOMPARE(second.seen.size(), 3);
}

QTEST_GUILESS_MAIN(TestFigureStream)
#include "tst_figurestream.moc"
