#include "protocol/FigureKeys.h"

#include <QSet>
#include <QtTest>

// The one table of figure keys: a row added with a key, column or token that another row has
// already would make the service store, or the query server answer, the wrong figure.
class TestFigureKeys : public QObject
{
    Q_OBJECT

private slots:
    void everyNameIsTheRowsOwn()
    {
        QSet<QByteArray> keys, columns, tokens;
        for (const FigureKey& row : FigureKeys) {
            QVERIFY2(!keys.contains(row.key), row.key);
            QVERIFY2(!columns.contains(row.column), row.column);
            QVERIFY2(!tokens.contains(row.queryKey), row.queryKey);
            keys.insert(row.key);
            columns.insert(row.column);
            tokens.insert(row.queryKey);
        }
    }

    void lookUpsFindTheirRow()
    {
        for (int i = 0; i < FigureCount; ++i) {
            QCOMPARE(figureIndex(FigureKeys[i].key), i);
            QCOMPARE(figureIndexOfQuery(FigureKeys[i].queryKey), i);
            QCOMPARE(&figureKey(FigureKeys[i].figure), &FigureKeys[i]);
        }
    }

    void lookUps_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("messageIndex");
        QTest::addColumn<int>("queryIndex");
        QTest::newRow("a figure") << QByteArray("damage") << int(Figure::Damage)
                                  << int(Figure::Damage);
        // The shield share is "shieldedPercentage" to the service, "shieldPercentage" to a query.
        QTest::newRow("service's shield key")
            << QByteArray("shieldedPercentage") << int(Figure::ShieldedPercentage) << -1;
        QTest::newRow("query's shield token")
            << QByteArray("shieldPercentage") << -1 << int(Figure::ShieldedPercentage);
        QTest::newRow("a rate only the window shows") << QByteArray("apm") << -1 << -1;
        QTest::newRow("a column name") << QByteArray("spot_dodges") << -1 << -1;
        QTest::newRow("a prefix") << QByteArray("dam") << -1 << -1;
        QTest::newRow("longer") << QByteArray("damages") << -1 << -1;
        QTest::newRow("empty") << QByteArray() << -1 << -1;
    }

    void lookUps()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, messageIndex);
        QFETCH(int, queryIndex);
        const std::string_view view(key.constData(), size_t(key.size()));
        QCOMPARE(figureIndex(view), messageIndex);
        QCOMPARE(figureIndexOfQuery(view), queryIndex);
    }
};

QTEST_APPLESS_MAIN(TestFigureKeys)
#include "tst_figurekeys.moc"
