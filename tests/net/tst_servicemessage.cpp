// The lines the service takes for each event of the figure stream, as the service link writes
// them; the kinds the service's protocol has no message for give none.
#include "net/ServiceMessage.h"
#include "stats/FigureEvent.h"

#include <QtTest>

class TestServiceMessage : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

void TestServiceMessage::lines_data()
{
    using Kind = FigureEvent::Kind;
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("player");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("name") << int(Kind::Name) << 3 << QByteArray() << QByteArray("Cy\rx") << 0.0
                          << qint64(0) << QByteArray("name\np3\nCy x\n");
    QTest::newRow("figure") << int(Kind::Value) << 1 << QByteArray("damage") << QByteArray()
                            << double(57.6f) << qint64(0)
                            << QByteArray("update\np1\ndamage\n57.599998\n");
    QTest::newRow("text") << int(Kind::Text) << 4 << QByteArray("character")
                          << QByteArray("Ice Climbers") << 0.0 << qint64(0)
                          << QByteArray("update\np4\ncharacter\nIce Climbers\n");
    QTest::newRow("game text") << int(Kind::GameText) << 0 << QByteArray("stage")
                               << QByteArray("Final Destination") << 0.0 << qint64(0)
                               << QByteArray("update\nnull\nstage\nFinal Destination\n");
    QTest::newRow("game number") << int(Kind::GameNumber) << 0 << QByteArray("seconds")
                                 << QByteArray() << 0.0 << qint64(481)
                                 << QByteArray("update\nnull\nseconds\n481\n");
    QTest::newRow("new round") << int(Kind::NewRound) << 0 << QByteArray() << QByteArray() << 0.0
                               << qint64(0) << QByteArray("newRound\n");
    QTest::newRow("reset") << int(Kind::Reset) << 0 << QByteArray() << QByteArray() << 0.0
                           << qint64(0) << QByteArray("reset\n");
    QTest::newRow("scores") << int(Kind::Scores) << 0 << QByteArray() << QByteArray("1 - 0 ") << 0.0
                            << qint64(0) << QByteArray("scores\n1 - 0 \n");
    QTest::newRow("empty scores") << int(Kind::Scores) << 0 << QByteArray() << QByteArray() << 0.0
                                  << qint64(0) << QByteArray("scores\n\n");
    for (const Kind kind : {Kind::Id, Kind::Attach, Kind::Detach, Kind::TickEnd}) {
        QTest::addRow("no message for kind %d", int(kind))
            << int(kind) << 0 << QByteArray() << QByteArray("abc") << 0.0 << qint64(0)
            << QByteArray();
    }
}

void TestServiceMessage::lines()
{
    QFETCH(int, kind);
    QFETCH(int, player);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QFETCH(double, value);
    QFETCH(qint64, number);
    QFETCH(QByteArray, message);

    FigureEvent event{FigureEvent::Kind(kind)};
    event.player = player;
    event.key = key.constData();
    event.text = text.constData();
    event.value = value;
    event.number = number;
    QCOMPARE(serviceMessage(event), message);
}

QTEST_APPLESS_MAIN(TestServiceMessage)
#include "tst_servicemessage.moc"
