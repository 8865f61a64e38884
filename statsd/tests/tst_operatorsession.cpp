// The operator's session logic without a server: the signed cookie, the token against
// cross-site requests, the origin check and the slowing of wrong keys.
#include "statsd/intake/StationCommand.h"
#include "statsd/web/CrossSiteCheck.h"
#include "statsd/web/OperatorSession.h"
#include "statsd/web/SignInThrottle.h"

#include <QJsonDocument>
#include <QtTest>

class OperatorSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void cookieHoldsOnlyWhatTheKeySigned_data();
    void cookieHoldsOnlyWhatTheKeySigned();
    void csrfTokenBelongsToItsSession();
    void cookieHeaderAndAttributes();
    void crossSiteRequestsAreRefused_data();
    void crossSiteRequestsAreRefused();
    void wrongKeysAreSlowedThenRefused();
    void attemptsPerMinuteAreBounded();
    void manyAddressesStayBounded();
    void commandsFromOtherServicesAreChecked_data();
    void commandsFromOtherServicesAreChecked();
};

namespace {
const qint64 Now = 1'800'000'000'000;
}

void OperatorSessionTest::cookieHoldsOnlyWhatTheKeySigned_data()
{
    QTest::addColumn<QByteArray>("verifyKey");
    QTest::addColumn<int>("change"); // what is done to the issued value
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("valid");

    QTest::newRow("as issued") << QByteArray("k3y") << 0 << Now << true;
    QTest::newRow("just before expiry")
        << QByteArray("k3y") << 0 << Now + OperatorSession::LifetimeSeconds * 1000 - 1000 << true;
    QTest::newRow("expired") << QByteArray("k3y") << 0
                             << Now + OperatorSession::LifetimeSeconds * 1000 << false;
    QTest::newRow("another key") << QByteArray("k3y2") << 0 << Now << false;
    QTest::newRow("no key") << QByteArray() << 0 << Now << false;
    QTest::newRow("expiry pushed later") << QByteArray("k3y") << 1 << Now << false;
    QTest::newRow("another id") << QByteArray("k3y") << 2 << Now << false;
    QTest::newRow("signature cut") << QByteArray("k3y") << 3 << Now << false;
    QTest::newRow("empty") << QByteArray("k3y") << 4 << Now << false;
    QTest::newRow("extra part") << QByteArray("k3y") << 5 << Now << false;
}

void OperatorSessionTest::cookieHoldsOnlyWhatTheKeySigned()
{
    QFETCH(QByteArray, verifyKey);
    QFETCH(int, change);
    QFETCH(qint64, at);
    QFETCH(bool, valid);

    const QByteArray issued = OperatorSession("k3y").issue(Now);
    QList<QByteArray> parts = issued.split('.');
    QCOMPARE(parts.size(), 3);
    QByteArray value = issued;
    switch (change) {
    case 1:
        parts[0] = QByteArray::number(parts[0].toLongLong() + 3600);
        value = parts.join('.');
        break;
    case 2:
        parts[1][0] = parts[1][0] == 'a' ? 'b' : 'a';
        value = parts.join('.');
        break;
    case 3:
        value.chop(1);
        break;
    case 4:
        value.clear();
        break;
    case 5:
        value += ".x";
        break;
    }
    QByteArray id;
    QCOMPARE(OperatorSession(verifyKey).verify(value, at, &id), valid);
    if (valid)
        QCOMPARE(id, parts[1]);
}

void OperatorSessionTest::csrfTokenBelongsToItsSession()
{
    const OperatorSession sessions("k3y");
    QByteArray first, second;
    QVERIFY(sessions.verify(sessions.issue(Now), Now, &first));
    QVERIFY(sessions.verify(sessions.issue(Now), Now, &second));
    QVERIFY(first != second);
    const QByteArray token = sessions.csrfToken(first);
    QVERIFY(!token.isEmpty());
    QVERIFY(sessions.csrfMatches(first, token));
    QVERIFY(!sessions.csrfMatches(second, token));
    QVERIFY(!sessions.csrfMatches(first, QByteArray()));
    QVERIFY(!sessions.csrfMatches(QByteArray(), sessions.csrfToken(QByteArray())));
    QVERIFY(!OperatorSession("other").csrfMatches(first, token));
    QVERIFY(!OperatorSession(QByteArray()).csrfMatches(first, token));
}

void OperatorSessionTest::cookieHeaderAndAttributes()
{
    QCOMPARE(OperatorSession::fromHeader("a=1; ringside_operator=abc.def; b=2"),
             QByteArray("abc.def"));
    QCOMPARE(OperatorSession::fromHeader("ringside_operator=x"), QByteArray("x"));
    QCOMPARE(OperatorSession::fromHeader("not_ringside_operator=x; b=2"), QByteArray());
    QCOMPARE(OperatorSession::fromHeader(""), QByteArray());

    const std::string plain = OperatorSession::setCookie("v", false);
    for (const char* attribute :
         {"ringside_operator=v;", "HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=43200"})
        QVERIFY2(plain.find(attribute) != std::string::npos, attribute);
    QVERIFY(plain.find("Secure") == std::string::npos);
    QVERIFY(OperatorSession::setCookie("v", true).find("; Secure") != std::string::npos);
    const std::string cleared = OperatorSession::clearCookie(false);
    QVERIFY(cleared.find("ringside_operator=;") == 0);
    QVERIFY(cleared.find("Max-Age=0") != std::string::npos);
}

void OperatorSessionTest::crossSiteRequestsAreRefused_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("taken");

    QTest::newRow("own page") << "http://10.0.0.5:4666"
                              << ""
                              << "10.0.0.5:4666" << true;
    QTest::newRow("own page, https") << "https://board.lan"
                                     << ""
                                     << "board.lan" << true;
    QTest::newRow("host in capitals") << "http://Board.LAN:4666"
                                      << ""
                                      << "board.lan:4666" << true;
    QTest::newRow("other site") << "http://evil.example"
                                << ""
                                << "10.0.0.5:4666" << false;
    QTest::newRow("other port") << "http://10.0.0.5:8080"
                                << ""
                                << "10.0.0.5:4666" << false;
    QTest::newRow("host as a prefix") << "http://10.0.0.5:46661"
                                      << ""
                                      << "10.0.0.5:4666" << false;
    QTest::newRow("opaque origin") << "null"
                                   << "http://10.0.0.5:4666/venue"
                                   << "10.0.0.5:4666" << false;
    QTest::newRow("listed origin") << "https://stream.example"
                                   << ""
                                   << "10.0.0.5:4666" << true;
    QTest::newRow("listed origin with a path is not it") << "https://stream.example/x"
                                                         << ""
                                                         << "10.0.0.5:4666" << false;
    QTest::newRow("referer of own page") << ""
                                         << "http://10.0.0.5:4666/venue?x=1"
                                         << "10.0.0.5:4666" << true;
    QTest::newRow("referer of another site") << ""
                                             << "http://evil.example/10.0.0.5:4666"
                                             << "10.0.0.5:4666" << false;
    QTest::newRow("referer with user info") << ""
                                            << "http://10.0.0.5:4666@evil.example/"
                                            << "10.0.0.5:4666" << false;
    QTest::newRow("neither") << ""
                             << ""
                             << "10.0.0.5:4666" << false;
    QTest::newRow("no host") << "http://10.0.0.5:4666"
                             << ""
                             << "" << false;
}

void OperatorSessionTest::crossSiteRequestsAreRefused()
{
    QFETCH(QString, origin);
    QFETCH(QString, referer);
    QFETCH(QString, host);
    QFETCH(bool, taken);
    const CrossSiteCheck check({QStringLiteral("https://stream.example")});
    QCOMPARE(check.sameSite(origin.toStdString(), referer.toStdString(), host.toStdString()),
             taken);
}

void OperatorSessionTest::wrongKeysAreSlowedThenRefused()
{
    SignInThrottle throttle;
    qint64 at = 0;
    QVector<qint64> delays;
    // Each failure is answered after its delay; the next attempt comes right after it.
    for (int i = 0; i < SignInThrottle::FailuresBeforeRefusal - 1; ++i) {
        at += 7000; // within the per-minute bound
        QCOMPARE(throttle.admit("10.0.0.9", at), 0);
        delays << throttle.failed("10.0.0.9", at);
        at += delays.last();
    }
    QCOMPARE(delays, (QVector<qint64>{1000, 1000, 1000, 2000, 4000, 8000, 8000, 8000, 8000}));
    // Another address is not slowed by this one.
    QCOMPARE(throttle.admit("10.0.0.10", at), 0);
    QCOMPARE(throttle.failed("10.0.0.10", at), SignInThrottle::FirstDelayMs);

    at += 7000;
    QCOMPARE(throttle.admit("10.0.0.9", at), 0);
    throttle.failed("10.0.0.9", at);
    // Refused, the right key too, until the refusal ends.
    QCOMPARE(throttle.admit("10.0.0.9", at + 1), SignInThrottle::RefusalMs - 1);
    QVERIFY(throttle.admit("10.0.0.9", at + SignInThrottle::RefusalMs - 1) > 0);
    QCOMPARE(throttle.admit("10.0.0.9", at + SignInThrottle::RefusalMs), 0);
    // It starts again from the first delay.
    QCOMPARE(throttle.failed("10.0.0.9", at + SignInThrottle::RefusalMs),
             SignInThrottle::FirstDelayMs);

    // A right key clears the run of failures.
    SignInThrottle other;
    for (int i = 0; i < 5; ++i)
        other.failed("10.0.0.11", i * 1000);
    other.succeeded("10.0.0.11");
    QCOMPARE(other.failed("10.0.0.11", 6000), SignInThrottle::FirstDelayMs);
}

void OperatorSessionTest::attemptsPerMinuteAreBounded()
{
    SignInThrottle throttle;
    for (int i = 0; i < SignInThrottle::AttemptsPerMinute; ++i)
        QCOMPARE(throttle.admit("10.0.0.9", 1000 + i), 0);
    QCOMPARE(throttle.admit("10.0.0.9", 1000 + 30000), 30000);
    QCOMPARE(throttle.admit("10.0.0.8", 1000 + 30000), 0);
    QCOMPARE(throttle.admit("10.0.0.9", 1000 + 60000), 0);
}

void OperatorSessionTest::manyAddressesStayBounded()
{
    // When the table is full, the addresses with nothing pending go: a refused one stays.
    SignInThrottle throttle;
    for (int i = 0; i < SignInThrottle::FailuresBeforeRefusal; ++i)
        throttle.failed("10.0.0.9", 0);
    QVERIFY(throttle.admit("10.0.0.9", 1) > 0);
    for (int i = 0; i < int(SignInThrottle::MaxAddresses) - 1; ++i)
        QCOMPARE(throttle.admit("10.1." + std::to_string(i), 1), 0);
    QCOMPARE(throttle.admit("10.2.0.1", 61001), 0);
    QVERIFY(throttle.admit("10.0.0.9", 61002) > 0);
}

// What another service sends is checked like a request: a malformed one is never written.
void OperatorSessionTest::commandsFromOtherServicesAreChecked_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("lines"); // empty: refused

    QTest::newRow("names") << QByteArray(R"({"station":"Setup 3","command":"names",
        "names":["Ann","","Zoë","id"]})")
                           << QByteArray("names\nAnn\n\nZoë\nid\n");
    QTest::newRow("new series") << QByteArray(R"({"station":"S","command":"newSeries"})")
                                << QByteArray("newSeries\n");
    QTest::newRow("no station") << QByteArray(R"({"command":"newSeries"})") << QByteArray();
    QTest::newRow("unknown command")
        << QByteArray(R"({"station":"S","command":"reboot"})") << QByteArray();
    QTest::newRow("three names")
        << QByteArray(R"({"station":"S","command":"names","names":["a","b","c"]})") << QByteArray();
    QTest::newRow("a line feed")
        << QByteArray(R"({"station":"S","command":"names","names":["a\nnewSeries","b","c","d"]})")
        << QByteArray();
    QTest::newRow("C1 control")
        << QByteArray(R"({"station":"S","command":"names","names":["a\u0085","b","c","d"]})")
        << QByteArray();
    QTest::newRow("lone surrogate")
        << QByteArray(R"({"station":"S","command":"names","names":["\ud800","b","c","d"]})")
        << QByteArray();
    QTest::newRow("a number") << QByteArray(
                                     R"({"station":"S","command":"names","names":[1,"b","c","d"]})")
                              << QByteArray();
    QTest::newRow("257 bytes") << QByteArray(R"({"station":"S","command":"names","names":[")") +
                                      QByteArray(257, 'x') + R"(","b","c","d"]})"
                               << QByteArray();
}

void OperatorSessionTest::commandsFromOtherServicesAreChecked()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, lines);
    StationCommand command;
    const bool taken = StationCommand::fromJson(QJsonDocument::fromJson(json).object(), &command);
    QCOMPARE(taken, !lines.isEmpty());
    if (taken) {
        QCOMPARE(command.lines(), lines);
        // And through the form between services again.
        StationCommand again;
        QVERIFY(StationCommand::fromJson(command.toJson(), &again));
        QCOMPARE(again.lines(), lines);
        QCOMPARE(again.station, command.station);
    }
}

QTEST_APPLESS_MAIN(OperatorSessionTest)
#include "tst_operatorsession.moc"
