/*
 * Checks that a setting comes from its environment variable first, then from the ini files, then
 * from a built-in default, and that raw values are parsed, cleaned or refused as expected. Qt Test
 * calls a slot ending in _data to fill a table, then runs the slot of the same name once per row.
 * The tests share two things outside the class: the process environment and the user's own ini
 * file. Tests that write that file skip themselves when one was there beforehand, and remove it
 * afterwards so that later tests see defaults again.
 */
#include "config/ExecutableFolder.h"
#include "config/Settings.h"
#include "config/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes an ini file of `lines`; a null text writes no file at all.
bool writeIni(const QString& path, const QByteArray& lines)
{
    // Rows reuse the same paths, so the previous row's file goes first; otherwise a row with a
    // null text would still read the old one.
    QFile::remove(path);
    // Null and empty differ here: QByteArray() leaves no file, while QByteArray("") goes on to
    // create an empty one.
    if (lines.isNull())
        return true;
    // Opening a file for writing does not create its folder. A failure here is not checked by
    // itself, as it surfaces when the open below fails.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short or failed write gives a count other than the text's size, so it returns false. The
    // QFile closes as it leaves scope, which flushes the bytes before the caller reads the path.
    return file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir directory;
    // The path as SettingsFile reports it, so the tests write exactly where the settings are read
    // from.
    QString userFile;
    // True when the file was there before the first test. It guards each place that would
    // overwrite or delete the user's file.
    bool userHasFile = false;

private slots:
    void initTestCase()
    {
        QVERIFY(directory.isValid());
        // Linux: the user's file goes to a folder of the test's own, set before the first
        // QSettings looks for it. Windows (a fresh Wine prefix in the test run): the user's
        // real %APPDATA%, so a file already there is left alone.
        qputenv("XDG_CONFIG_HOME", directory.filePath("config").toLocal8Bit());
        userFile = SettingsFile::userFile();
        // This has to be noted before any test writes the file, since afterwards a file of the
        // tests' own would look like the user's.
        userHasFile = QFile::exists(userFile);
    }

    void cleanupTestCase()
    {
        // A failing QCOMPARE or QVERIFY returns from its test at once and skips the removal at the
        // end, so a file may still be left here.
        if (!userHasFile)
            QFile::remove(userFile);
    }

    // The ini files in order, the first non-empty value winning; an empty value counts as
    // unset, and a value with commas stays one text.
    void iniFiles_data()
    {
        // Values are streamed in the order of the columns, and their types must match the ones
        // QFETCH names. A bare string literal lands in a QString column as a QString, while the
        // QByteArray columns need the type spelled out.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no files") << QByteArray() << QByteArray() << QString();
        QTest::newRow("first file")
            << QByteArray("RINGSIDE_STATS_HOST=one.example\n")
            << QByteArray("RINGSIDE_STATS_HOST=two.example\n") << "one.example";
        QTest::newRow("only the second")
            << QByteArray() << QByteArray("RINGSIDE_STATS_HOST=two.example\n") << "two.example";
        // The name is present in the first file but has no text, so the search goes on to the
        // second file instead of stopping at an empty answer.
        QTest::newRow("empty in the first")
            << QByteArray("RINGSIDE_STATS_HOST=\n")
            << QByteArray("RINGSIDE_STATS_HOST=two.example\n") << "two.example";
        QTest::newRow("other names only")
            << QByteArray("RINGSIDE_FEED_LISTEN=off\n") << QByteArray("OTHER=x\n") << QString();
        // A key below a section header belongs to that section, so a lookup by the bare name finds
        // nothing.
        QTest::newRow("inside a section is not the setting")
            << QByteArray("[Ringside]\nRINGSIDE_STATS_HOST=one.example\n") << QByteArray()
            << QString();
        // The blank after the first comma is lost: "a, b,c" is expected back as "a,b,c", the
        // entries joined by bare commas.
        QTest::newRow("commas") << QByteArray("RINGSIDE_STATS_HOST=a, b,c\n") << QByteArray()
                                << "a,b,c";
        // The quotes are ini syntax and not part of the value.
        QTest::newRow("quoted") << QByteArray("RINGSIDE_STATS_HOST=\"http://h:1/x/\"\n")
                                << QByteArray() << "http://h:1/x/";
        // Neither the blank first line nor the carriage return at the end of the setting's line
        // may show up in the value.
        QTest::newRow("windows line ends") << QByteArray("\r\nRINGSIDE_STATS_HOST=one.example\r\n")
                                           << QByteArray() << "one.example";
    }

    void iniFiles()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, expected);
        const QString firstPath = directory.filePath("first/ringside.ini");
        const QString secondPath = directory.filePath("second/ringside.ini");
        QVERIFY(writeIni(firstPath, first));
        QVERIFY(writeIni(secondPath, second));
        // The order of the list is the order of precedence, so firstPath is asked before
        // secondPath.
        const SettingsFile files({firstPath, secondPath});
        QCOMPARE(files.value("RINGSIDE_STATS_HOST"), expected);
        // Asking makes no file.
        QCOMPARE(QFile::exists(firstPath), !first.isNull());
        QCOMPARE(QFile::exists(secondPath), !second.isNull());
    }

    // Beside the executable first, then the user's file.
    void standardFiles()
    {
        const QStringList files = SettingsFile::standard().files();
        QCOMPARE(files.size(), 2);
        // applicationDirPath() needs an application object, which the main function made at the
        // end of this file provides.
        QCOMPARE(executableFolder(), QCoreApplication::applicationDirPath());
        QCOMPARE(files.value(0), QCoreApplication::applicationDirPath() + "/ringside.ini");
        QCOMPARE(files.value(1), userFile);
        // The folders before this ending differ by platform and by user, so just the tail is
        // compared with fixed text.
        QVERIFY(userFile.endsWith("Ringside/ringside.ini"));
    }

    // Every setting takes the user's file when its variable is unset or empty; a variable
    // with a value wins.
    void environmentWinsOverTheFile_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("feedOn");
        // In the first two rows both answers come from the file: its host, and its "off" for the
        // feed. In the last row the variables replace both, so the feed is on.
        QTest::newRow("unset") << QByteArray() << "ini.example" << false;
        QTest::newRow("empty") << QByteArray("") << "ini.example" << false;
        QTest::newRow("set") << QByteArray("env.example") << "env.example" << true;
    }

    void environmentWinsOverTheFile()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QString, host);
        QFETCH(bool, feedOn);
        // The skip must come before writeIni, which deletes whatever stands at the path.
        if (userHasFile)
            QSKIP("the user has a ringside.ini of their own");
        QVERIFY(writeIni(userFile, "RINGSIDE_STATS_HOST=ini.example\n"
                                   "RINGSIDE_STATS_PAGE_BASE_URL=http://ini.example/s/\n"
                                   "RINGSIDE_FEED_LISTEN=off\n"));
        // A null value means the variable does not exist, an empty one that it is set to nothing.
        // Both have to end at the file's value.
        if (environment.isNull()) {
            qunsetenv("RINGSIDE_STATS_HOST");
            qunsetenv("RINGSIDE_FEED_LISTEN");
        } else {
            qputenv("RINGSIDE_STATS_HOST", environment);
            // The feed's variable follows the state of the host's, but with a text of its own,
            // because a host name without a port would be refused as a listen address.
            qputenv("RINGSIDE_FEED_LISTEN", environment.isEmpty() ? "" : "127.0.0.1:4700");
        }
        // This one stays unset in all three rows, so the page address is expected from the file
        // even while the host comes from the environment.
        qunsetenv("RINGSIDE_STATS_PAGE_BASE_URL");
        QCOMPARE(Settings::statsHost(), host);
        QCOMPARE(Settings::statsPageBaseUrl(), QStringLiteral("http://ini.example/s/"));
        QCOMPARE(Settings::feedListen().on, feedOn);
        // Were the file to stay, later tests that expect defaults, such as "localhost" for the
        // host, would read ini.example instead.
        QVERIFY(QFile::remove(userFile));
        qunsetenv("RINGSIDE_STATS_HOST");
        qunsetenv("RINGSIDE_FEED_LISTEN");
    }

    // The emulator layer's names reach it through the environment, also from the file.
    void emulatorNamesFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unset") << QByteArray() << QByteArray("Dolphin.exe,dolphin-emu");
        QTest::newRow("empty") << QByteArray("") << QByteArray("Dolphin.exe,dolphin-emu");
        QTest::newRow("set") << QByteArray("Other.exe") << QByteArray("Other.exe");
    }

    void emulatorNamesFromTheFile()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, expected);
        if (userHasFile)
            QSKIP("the user has a ringside.ini of their own");
        QVERIFY(writeIni(userFile, "RINGSIDE_EMULATOR_NAMES=Dolphin.exe,dolphin-emu\n"));
        if (environment.isNull())
            qunsetenv("RINGSIDE_EMULATOR_NAMES");
        else
            qputenv("RINGSIDE_EMULATOR_NAMES", environment);
        // The call returns nothing to compare. Its effect is on the environment, so the variable
        // is read back: filled from the file when unset or empty, left as it was when it has a
        // value.
        Settings::passEmulatorNames();
        QCOMPARE(qgetenv("RINGSIDE_EMULATOR_NAMES"), expected);
        QVERIFY(QFile::remove(userFile));
        // The call may have set the variable itself, so it is cleared even after the row that
        // began without it.
        qunsetenv("RINGSIDE_EMULATOR_NAMES");
    }

    void settings_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedBase");
        // With neither variable nor file, both settings fall back to built-in values on this
        // machine.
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
        // Host and base are both null or both given in each row, so testing the host decides for
        // the two.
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

    void feedListen_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        // Separates the two ways of being off: "off" is a choice and gives no error, while a
        // refused text is off with an error.
        QTest::addColumn<bool>("refused");
        QTest::newRow("unset") << QByteArray() << true << "127.0.0.1" << 4668 << false;
        QTest::newRow("empty") << QByteArray("") << true << "127.0.0.1" << 4668 << false;
        // Address and port are fillers in the rows that are off, since the test compares them just
        // when the feed is on.
        QTest::newRow("off") << QByteArray("off") << false << "127.0.0.1" << 0 << false;
        // Blanks around the word and its case do not matter.
        QTest::newRow("OFF") << QByteArray(" OFF ") << false << "127.0.0.1" << 0 << false;
        QTest::newRow("every interface")
            << QByteArray("0.0.0.0:4668") << true << "0.0.0.0" << 4668 << false;
        // Port 0 is a valid value that asks the system to pick a free port, so it must not be
        // taken for a missing one.
        QTest::newRow("system's port")
            << QByteArray("127.0.0.1:0") << true << "127.0.0.1" << 0 << false;
        // The brackets keep the colons of the address apart from the one before the port, and are
        // not part of the resulting address.
        QTest::newRow("ipv6") << QByteArray("[::1]:5000") << true << "::1" << 5000 << false;
        QTest::newRow("localhost")
            << QByteArray("localhost:4700") << true << "127.0.0.1" << 4700 << false;
        // The default port belongs to the unset value alone: an address given without a port is
        // refused, not completed.
        QTest::newRow("no port") << QByteArray("127.0.0.1") << false << "127.0.0.1" << 0 << true;
        // The largest port is 65535, so this is the first number too big. It must be refused and
        // not wrap round to 0, which would pass as the system's choice.
        QTest::newRow("port too big")
            << QByteArray("127.0.0.1:65536") << false << "127.0.0.1" << 0 << true;
        QTest::newRow("port not a number")
            << QByteArray("127.0.0.1:http") << false << "127.0.0.1" << 0 << true;
        QTest::newRow("host name")
            << QByteArray("example.org:4668") << false << "127.0.0.1" << 0 << true;
        // The feed has no word for on. Leaving the variable unset already turns it on, and any
        // text but "off" has to be an address with a port.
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
        QCOMPARE(listen.error.isEmpty(), !refused);
        // The message has to quote the refused text, so that the user can see which value was
        // meant. QVERIFY2 prints the whole message if it does not.
        if (refused)
            QVERIFY2(listen.error.contains(QString::fromLatin1(value)), qPrintable(listen.error));
        if (on) {
            QCOMPARE(listen.address, QHostAddress(address));
            // QCOMPARE wants the same type on both sides, and the column holds an int.
            QCOMPARE(int(listen.port), port);
        }
    }

    void queryListen_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused");
        // Unset means all interfaces here, unlike the feed, whose default is loopback. The text
        // "::" is this table's mark for that case and is translated in the test.
        QTest::newRow("unset: every interface") << QByteArray() << "::" << false;
        QTest::newRow("empty: every interface") << QByteArray("") << "::" << false;
        QTest::newRow("loopback") << QByteArray("127.0.0.1") << "127.0.0.1" << false;
        QTest::newRow("localhost") << QByteArray(" localhost ") << "127.0.0.1" << false;
        QTest::newRow("ipv6 loopback") << QByteArray("::1") << "::1" << false;
        // Brackets are accepted around an IPv6 address even though no port can follow.
        QTest::newRow("ipv6 in brackets") << QByteArray("[::1]") << "::1" << false;
        QTest::newRow("one LAN address") << QByteArray("192.168.1.20") << "192.168.1.20" << false;
        // A value it cannot read keeps the server to this machine.
        QTest::newRow("host name") << QByteArray("example.org") << "127.0.0.1" << true;
        // This setting takes an address alone, so a port makes the whole text unreadable and the
        // loopback address is expected with an error.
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
        // Parsed from text, "::" is the IPv6 wildcard, which does not equal QHostAddress::Any, the
        // wildcard for both IPv4 and IPv6. The row's mark is therefore compared with the constant.
        // The address is checked in refused rows too, as the fallback matters there.
        if (address == QLatin1String("::"))
            QCOMPARE(listen.address, QHostAddress(QHostAddress::Any));
        else
            QCOMPARE(listen.address, QHostAddress(address));
        QCOMPARE(listen.error.isEmpty(), !refused);
        if (refused)
            QVERIFY2(listen.error.contains(QString::fromLatin1(value)), qPrintable(listen.error));
    }

    // The station, from the environment or the user's file.
    void station_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("station");
        QTest::newRow("unset") << QByteArray() << QByteArray() << QString();
        QTest::newRow("plain") << QByteArray("Setup 3") << QByteArray() << "Setup 3";
        QTest::newRow("from the file") << QByteArray() << QByteArray("Setup 4") << "Setup 4";
        // The file is UTF-8, as a text editor writes it.
        QTest::newRow("from the file, not ASCII")
            << QByteArray() << QByteArray("Caf\xc3\xa9 \xe2\x84\x96 4")
            << QString::fromUtf8("Caf\xc3\xa9 \xe2\x84\x96 4");
        QTest::newRow("environment wins")
            << QByteArray("Setup 3") << QByteArray("Setup 4") << "Setup 3";
        // The tab inside becomes a blank, and the control character at the end becomes one that is
        // trimmed with the rest, which leaves "Setup 3".
        QTest::newRow("cleaned") << QByteArray("  Setup\t3\x01 ") << QByteArray() << "Setup 3";
        QTest::newRow("cut") << QByteArray(65, 'x') << QByteArray() << QString(64, 'x');
    }

    void station()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, ini);
        QFETCH(QString, station);
        if (userHasFile)
            QSKIP("the user has a ringside.ini of their own");
        // A null ini value makes writeIni remove the last row's file and write none. Otherwise the
        // file holds this one setting.
        QVERIFY(writeIni(userFile, ini.isNull() ? QByteArray() : "RINGSIDE_STATION=" + ini + "\n"));
        if (environment.isNull())
            qunsetenv("RINGSIDE_STATION");
        else
            qputenv("RINGSIDE_STATION", environment);
        QCOMPARE(Settings::station(), station);
        // The result is not checked, because rows without an ini value have no file to remove.
        QFile::remove(userFile);
        qunsetenv("RINGSIDE_STATION");
    }

    // A station as the service takes it: at most 64 bytes of UTF-8, cut at a character's end.
    void cleanStation_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("station");
        // The limit counts UTF-8 bytes while QString counts UTF-16 units, so these two characters
        // show where the counts part: one unit for two bytes, and two units for four bytes.
        const QString e = QString::fromUtf8("\xc3\xa9");            // two bytes
        const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e"); // four, a surrogate pair
        QTest::newRow("plain") << "Setup 3"
                               << "Setup 3";
        QTest::newRow("blanks trimmed") << "  Setup 3 \t"
                                        << "Setup 3";
        // Trimming leaves nothing, which equals the null QString expected here, as QString
        // compares null and empty as equal.
        QTest::newRow("only blanks is none") << " \t " << QString();
        // The literal is split because a hex escape takes in all hex digits that follow: "\x01B"
        // would be one character, not a control and a B. The bytes c2 85 are a single control
        // character, U+0085, so one blank replaces them.
        QTest::newRow("controls made blanks") << QString::fromUtf8("A\x01"
                                                                   "B\x7f"
                                                                   "C\xc2\x85"
                                                                   "D\nE")
                                              << "A B C D E";
        QTest::newRow("64 bytes kept") << QString(64, 'x') << QString(64, 'x');
        QTest::newRow("65 bytes cut") << QString(65, 'x') << QString(64, 'x');
        // 63 bytes and a two-byte character make 65. Cutting at 64 would leave half of it, so the
        // whole character goes and 63 bytes remain.
        QTest::newRow("cut before a two-byte character")
            << QString(63, 'x') + e << QString(63, 'x');
        // 40 characters are 80 bytes; 32 of them fill the 64 bytes exactly.
        QTest::newRow("two-byte characters") << e.repeated(40) << e.repeated(32);
        // 61 and 4 make 65 bytes, so the pair is dropped as a whole and no lone surrogate is left
        // behind.
        QTest::newRow("cut before a surrogate pair") << QString(61, 'x') + clef << QString(61, 'x');
        // 60 and 4 make exactly 64 bytes, so the pair stays and just the "y" is cut.
        QTest::newRow("surrogate pair that fits")
            << QString(60, 'x') + clef + "y" << QString(60, 'x') + clef;
        // The first 64 bytes are 63 letters and the blank. The cut turns that inner blank into a
        // trailing one, so trimming is needed after the cut as well as before it.
        QTest::newRow("blank left by the cut") << QString(63, 'x') + " yz" << QString(63, 'x');
    }

    void cleanStation()
    {
        QFETCH(QString, value);
        QFETCH(QString, station);
        QCOMPARE(Settings::cleanStation(value), station);
        // Measured in UTF-8 bytes, since size() of the QString would count 32 two-byte characters
        // as 32 and miss a breach of the limit.
        QVERIFY(Settings::cleanStation(value).toUtf8().size() <= Settings::MaxStationBytes);
    }

    void remoteControl_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("refused");
        QTest::newRow("unset") << QString() << false << false;
        QTest::newRow("on") << "on" << true << false;
        QTest::newRow("ON, spaced") << " ON " << true << false;
        QTest::newRow("off") << "off" << false << false;
        // A text that is neither word leaves remote control off and reports an error, so a typing
        // mistake cannot turn it on.
        QTest::newRow("anything else is off") << "yes please" << false << true;
        QTest::newRow("1 is no word of it") << "1" << false << true;
    }

    void remoteControl()
    {
        QFETCH(QString, value);
        QFETCH(bool, on);
        QFETCH(bool, refused);
        // The parser takes its text directly, so these rows need neither the environment nor a
        // file.
        const RemoteControl control = Settings::parseRemoteControl(value);
        QCOMPARE(control.on, on);
        QCOMPARE(!control.error.isEmpty(), refused);
    }

    void remoteControlFromTheFile()
    {
        if (userHasFile)
            QSKIP("the user has a ringside.ini of their own");
        // A variable left over from outside the test would win over the file and hide what the
        // next check is about.
        qunsetenv("RINGSIDE_REMOTE_CONTROL");
        QVERIFY(writeIni(userFile, "RINGSIDE_REMOTE_CONTROL=on\n"));
        QVERIFY(Settings::remoteControl().on);
        // The file still says "on" at this point, so an answer of off can come just from the
        // variable.
        qputenv("RINGSIDE_REMOTE_CONTROL", "off");
        QVERIFY(!Settings::remoteControl().on);
        QFile::remove(userFile);
        qunsetenv("RINGSIDE_REMOTE_CONTROL");
    }

    void feedOrigins_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("origins");
        QTest::newRow("unset") << QByteArray() << QStringList();
        QTest::newRow("empty") << QByteArray("") << QStringList();
        // The text is split at commas, the blanks around an entry are trimmed, and the empty
        // entries left by the two commas at the end are dropped.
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

// Makes a main function with a QCoreApplication and no GUI, so the tests run without a display.
// The moc file has to be included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
