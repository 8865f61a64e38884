// When the service link's batch is due: the times are given, nothing waits.
#include "net/ServiceBatch.h"
#include "stats/FigureEvent.h"

#include <QtTest>

class TestServiceBatch : public QObject
{
    Q_OBJECT

private slots:
    void due_data();
    void due();
    void keepsEveryLineInOrder();
};

void TestServiceBatch::due_data()
{
    // Steps, in order: an event's kind added to the batch, "hurry", "fill" (figures up to the
    // size that goes at once), "write T" (the batch handed over at T ms) or "drop".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("due");    // ms from now until a tick's end may write it; -1 never
    QTest::addColumn<qint64>("latest"); // ms from now until it is written anyway; -1 never

    // Lines that can wait: due once the interval since the last write has passed, written at
    // the first tick's end from then on, or a tick and a late timer later.
    const qint64 slack = ServiceBatch::TickSlack;
    QTest::newRow("empty") << QStringList{} << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("the first figure is due at once")
        << QStringList{"value"} << qint64(7) << qint64(0) << slack;
    QTest::newRow("a figure after a write waits for the rest of the interval")
        << QStringList{"value", "write 100", "value"} << qint64(120) << qint64(30) << 30 + slack;
    QTest::newRow("the clock waits as a figure does")
        << QStringList{"value", "write 100", "clock"} << qint64(101) << qint64(49) << 49 + slack;
    QTest::newRow("a figure at the end of the interval")
        << QStringList{"value", "write 100", "value"} << qint64(150) << qint64(0) << slack;
    QTest::newRow("a figure long after the last write")
        << QStringList{"value", "write 100", "value"} << qint64(5000) << qint64(0) << slack;
    QTest::newRow("figures of several ticks still wait")
        << QStringList{"value", "write 100", "value", "clock", "value", "value"} << qint64(133)
        << qint64(17) << 17 + slack;
    // What the service should show at once: at the next turn of the event loop.
    for (const char* kind : {"name", "character", "stage", "newRound", "reset", "scores"}) {
        QTest::addRow("%s goes at once", kind)
            << QStringList{"value", "write 100", kind} << qint64(110) << qint64(0) << qint64(0);
        QTest::addRow("%s takes the waiting figures along", kind)
            << QStringList{"value", "write 100", "value", "clock", kind, "value"} << qint64(110)
            << qint64(0) << qint64(0);
    }
    QTest::newRow("hurried") << QStringList{"value", "write 100", "value", "hurry"} << qint64(110)
                             << qint64(0) << qint64(0);
    QTest::newRow("a full batch goes at once")
        << QStringList{"value", "write 100", "fill"} << qint64(110) << qint64(0) << qint64(0);
    QTest::newRow("a written hurry is over")
        << QStringList{"reset", "write 100", "value"} << qint64(110) << qint64(40) << 40 + slack;
    QTest::newRow("a hurry without lines writes nothing")
        << QStringList{"value", "write 100", "hurry"} << qint64(110) << qint64(-1) << qint64(-1);
    QTest::newRow("a hurry without lines is forgotten")
        << QStringList{"value", "write 100", "hurry", "value"} << qint64(110) << qint64(40)
        << 40 + slack;
    QTest::newRow("dropped lines are gone") << QStringList{"value", "write 100", "name", "drop"}
                                            << qint64(110) << qint64(-1) << qint64(-1);
    QTest::newRow("a drop writes nothing: the interval runs from the last write")
        << QStringList{"value", "write 100", "name", "drop", "value"} << qint64(110) << qint64(40)
        << 40 + slack;
    QTest::newRow("a drop before any write")
        << QStringList{"value", "drop", "value"} << qint64(110) << qint64(0) << slack;
    for (const char* kind : {"id", "attach", "detach", "tickEnd"}) {
        QTest::addRow("%s has no lines", kind)
            << QStringList{"value", "write 100", kind} << qint64(110) << qint64(-1) << qint64(-1);
    }
}

void TestServiceBatch::due()
{
    QFETCH(QStringList, steps);
    QFETCH(qint64, now);
    QFETCH(qint64, due);
    QFETCH(qint64, latest);

    using Kind = FigureEvent::Kind;
    ServiceBatch batch;
    for (const QString& step : steps) {
        const QStringList words = step.split(' ');
        const QString what = words.first();
        if (what == "write") {
            batch.written(words.at(1).toLongLong());
            QVERIFY(batch.isEmpty());
        } else if (what == "drop") {
            batch.drop();
            QVERIFY(batch.isEmpty());
        } else if (what == "hurry") {
            batch.hurry();
        } else if (what == "fill") {
            while (batch.size() < ServiceBatch::FullSize)
                QVERIFY(batch.add(FigureEvent::figure(1, "damage", 12.5)));
        } else {
            const QMap<QString, FigureEvent> events{
                {"value", FigureEvent::figure(2, "kills", 1)},
                {"clock", FigureEvent::gameNumber("seconds", 12)},
                {"name", FigureEvent::name(1, "Ann")},
                {"character", FigureEvent::playerText(3, "character", "Fox")},
                {"stage", FigureEvent::gameText("stage", "Battlefield")},
                {"newRound", FigureEvent::mark(Kind::NewRound)},
                {"reset", FigureEvent::mark(Kind::Reset)},
                {"scores", FigureEvent::scores("1 - 0 ")},
                {"id", FigureEvent::id("ab12", "http://pages.test/ab12")},
                {"attach", FigureEvent::mark(Kind::Attach)},
                {"detach", FigureEvent::mark(Kind::Detach)},
                {"tickEnd", FigureEvent::mark(Kind::TickEnd)},
            };
            QVERIFY2(events.contains(what), qPrintable(what));
            const int before = batch.size();
            const bool lines = batch.add(events.value(what));
            QCOMPARE(lines, batch.size() > before);
        }
    }
    QCOMPARE(batch.dueIn(now), due);
    QCOMPARE(batch.latestIn(now), latest);
}

// Whatever is added goes out in the order it came, the caller's own lines among the events'.
void TestServiceBatch::keepsEveryLineInOrder()
{
    ServiceBatch batch;
    QVERIFY(batch.add(FigureEvent::figure(1, "damage", 47.25)));
    QVERIFY(!batch.add(FigureEvent::mark(FigureEvent::Kind::TickEnd)));
    batch.addLines("resume\nab12 tok\n", 16);
    QVERIFY(batch.add(FigureEvent::name(4, "Dee\n")));
    QVERIFY(batch.add(FigureEvent::gameNumber("seconds", -3)));
    const QByteArray lines = "update\np1\ndamage\n47.250000\nresume\nab12 tok\nname\np4\nDee \n"
                             "update\nnull\nseconds\n-3\n";
    QCOMPARE(batch.bytes(), lines);
    QCOMPARE(batch.size(), lines.size());
    batch.written(0);
    QVERIFY(batch.add(FigureEvent::mark(FigureEvent::Kind::Reset)));
    QCOMPARE(batch.bytes(), QByteArray("reset\n"));
}

QTEST_APPLESS_MAIN(TestServiceBatch)
#include "tst_servicebatch.moc"
