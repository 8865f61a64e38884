/*
 * Checks what Settings makes of the program's environment variables. Each test function has a
 * _data function giving the raw value and the result expected; the test sets or removes its
 * variables and only then asks Settings. The environment belongs to the whole process and outlasts
 * a row, so each row must put its own variables in place, the unset ones included. Where a value
 * can be refused, the tests also check that the error quotes it.
 */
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
        // QByteArray() is null and stands for a variable that is not set, while QByteArray("") is
        // set but empty. Both must give the defaults.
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
        // The host alone decides for both variables, so a row must leave both null or neither.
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

    // A value is "off" or an address with a port. In rows where the feed is off, address and port
    // are only placeholders, as feedListen() does not compare them.
    void feedListen_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("refused");
        QTest::newRow("unset") << QByteArray() << true << "127.0.0.1" << 4668 << false;
        QTest::newRow("empty") << QByteArray("") << true << "127.0.0.1" << 4668 << false;
        QTest::newRow("off") << QByteArray("off") << false << "127.0.0.1" << 0 << false;
        // Capitals and surrounding spaces do not matter.
        QTest::newRow("OFF") << QByteArray(" OFF ") << false << "127.0.0.1" << 0 << false;
        QTest::newRow("every interface")
            << QByteArray("0.0.0.0:4668") << true << "0.0.0.0" << 4668 << false;
        // Port 0 is a valid choice and must come back as 0: the system picks a free port when the
        // server listens.
        QTest::newRow("system's port")
            << QByteArray("127.0.0.1:0") << true << "127.0.0.1" << 0 << false;
        // The brackets keep the address's own colons apart from the one before the port, and are
        // not part of the address.
        QTest::newRow("ipv6") << QByteArray("[::1]:5000") << true << "::1" << 5000 << false;
        QTest::newRow("localhost")
            << QByteArray("localhost:4700") << true << "127.0.0.1" << 4700 << false;
        QTest::newRow("no port") << QByteArray("127.0.0.1") << false << "127.0.0.1" << 0 << true;
        // One above 65535, the highest port there is; it must be refused, not wrapped round to 0.
        QTest::newRow("port too big")
            << QByteArray("127.0.0.1:65536") << false << "127.0.0.1" << 0 << true;
        QTest::newRow("port not a number")
            << QByteArray("127.0.0.1:http") << false << "127.0.0.1" << 0 << true;
        // No name but localhost is taken, even with a good port.
        QTest::newRow("host name")
            << QByteArray("example.org:4668") << false << "127.0.0.1" << 0 << true;
        // "on" is no counterpart to "off": it has no address and port, so it is refused.
        QTest::newRow("yes") << QByteArray("on") << false << "127.0.0.1" << 0 << true;
    }

    void feedListen()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, refused);
        if (value.isNull())
            qunsetenv("RINGSIDE_FEED_LISTEN");
        else
            qputenv("RINGSIDE_FEED_LISTEN", value);
        const FeedListen listen = Settings::feedListen();
        QCOMPARE(listen.on, on);
        // This tells the two ways of being off apart: "off" leaves no error, a refused value does.
        QCOMPARE(listen.error.isEmpty(), !refused);
        if (refused)
            QVERIFY2(listen.error.contains(QString::fromLatin1(value)), qPrintable(listen.error));
        if (on) {
            QCOMPARE(listen.address, QHostAddress(address));
            // The column is an int, and QCOMPARE wants the same type on both sides.
            QCOMPARE(int(listen.port), port);
        }
    }

    void queryListen_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused");
        // "::" in the address column is this table's sign for every interface; queryListen() turns
        // it into QHostAddress::Any.
        QTest::newRow("unset: every interface") << QByteArray() << "::" << false;
        QTest::newRow("empty: every interface") << QByteArray("") << "::" << false;
        QTest::newRow("loopback") << QByteArray("127.0.0.1") << "127.0.0.1" << false;
        QTest::newRow("localhost") << QByteArray(" localhost ") << "127.0.0.1" << false;
        QTest::newRow("ipv6 loopback") << QByteArray("::1") << "::1" << false;
        QTest::newRow("ipv6 in brackets") << QByteArray("[::1]") << "::1" << false;
        QTest::newRow("one LAN address") << QByteArray("192.168.1.20") << "192.168.1.20" << false;
        // A value it cannot read keeps the server to this machine.
        QTest::newRow("host name") << QByteArray("example.org") << "127.0.0.1" << true;
        // Only an address belongs here, so the form the feed's variable needs is refused.
        QTest::newRow("with a port") << QByteArray("127.0.0.1:4667") << "127.0.0.1" << true;
    }

    void queryListen()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, address);
        QFETCH(bool, refused);
        if (value.isNull())
            qunsetenv("RINGSIDE_QUERY_LISTEN");
        else
            qputenv("RINGSIDE_QUERY_LISTEN", value);
        const QueryListen listen = Settings::queryListen();
        // QHostAddress::Any covers IPv4 and IPv6, whereas an address read from "::" is the IPv6
        // one alone, so the expected value cannot be made from the text.
        if (address == QLatin1String("::"))
            QCOMPARE(listen.address, QHostAddress(QHostAddress::Any));
        else
            QCOMPARE(listen.address, QHostAddress(address));
        // The address was compared for refused rows too: an error here comes with a loopback
        // address to use, while a refused feed is off.
        QCOMPARE(listen.error.isEmpty(), !refused);
        if (refused)
            QVERIFY2(listen.error.contains(QString::fromLatin1(value)), qPrintable(listen.error));
    }

    void feedOrigins_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("origins");
        QTest::newRow("unset") << QByteArray() << QStringList();
        QTest::newRow("empty") << QByteArray("") << QStringList();
        // Spaces around an origin go, and so do the empty entries the trailing commas make; the
        // order stays.
        QTest::newRow("two, spaced") << QByteArray(" https://a.example , http://10.0.0.5:8080,,")
                                     << QStringList{"https://a.example", "http://10.0.0.5:8080"};
    }

    void feedOrigins()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, origins);
        if (value.isNull())
            qunsetenv("RINGSIDE_FEED_ORIGINS");
        else
            qputenv("RINGSIDE_FEED_ORIGINS", value);
        QCOMPARE(Settings::feedOrigins(), origins);
    }
};

// QHostAddress and the environment need no window system, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
