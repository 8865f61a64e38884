#include "Settings.h"

#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void settings_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedBase");
        QTest::newRow("unset") << QByteArray() << QByteArray() << "localhost"
                               << "http://localhost:4666/series/";
        QTest::newRow("empty") << QByteArray("") << QByteArray("") << "localhost"
                               << "http://localhost:4666/series/";
        QTest::newRow("set") << QByteArray("stats.example") << QByteArray("https://s.example/x/")
                             << "stats.example"
                             << "https://s.example/x/";
    }

    void settings()
    {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, base);
        QFETCH(QString, expectedHost);
        QFETCH(QString, expectedBase);
        if (host.isNull()) {
            qunsetenv("RINGSIDE_STATS_HOST");
            qunsetenv("RINGSIDE_STATS_PAGE_BASE_URL");
        } else {
            qputenv("RINGSIDE_STATS_HOST", host);
            qputenv("RINGSIDE_STATS_PAGE_BASE_URL", base);
        }
        QCOMPARE(Settings::statsHost(), expectedHost);
        QCOMPARE(Settings::statsPageBaseUrl(), expectedBase);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
