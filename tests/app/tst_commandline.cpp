// The ringside executable's command line as a real process: --help and --version answer
// without a display, and every other argument, Qt's own options included, leaves the program
// running. On an X display the program loads no OpenGL driver unless the user asks for one.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString program()
{
    return qEnvironmentVariable("RINGSIDE_BIN") + "/ringside";
}

// No display at all, and a platform that needs one: a program that built a window here would
// fail at once.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    return environment;
}

// The system's OpenGL drivers mapped into a process: Mesa's DRI drivers and the LLVM library
// of its software renderer.
QStringList openGlDrivers(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable")};
    QStringList drivers;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && (path.contains("/dri/") || path.contains("libLLVM")) &&
            !drivers.contains(path))
            drivers << path;
    }
    return drivers;
}

} // namespace

class CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void otherArgumentsStartTheProgram_data();
    void otherArgumentsStartTheProgram();
    void openGlOnlyWhenAsked_data();
    void openGlOnlyWhenAsked();
    void recordFolder_data();
    void recordFolder();
};

void CommandLine::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");

    const QString help = "Usage: ";
    const QString version = "ringside " + QString(RINGSIDE_VERSION) + "\n";
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    QTest::newRow("-?") << QStringList{"-?"} << help;
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    QTest::newRow("among Qt's options and unknown ones")
        << QStringList{"-style", "fusion", "--unknown", "--version", "-reverse"} << version;
}

void CommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);

    QProcess ringside;
    ringside.setProcessEnvironment(withoutDisplay());
    ringside.start(program(), arguments);
    QVERIFY(ringside.waitForFinished(20000));
    QCOMPARE(ringside.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ringside.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(ringside.readAllStandardOutput());
    QVERIFY2(text.startsWith(output), qPrintable(text));
    if (output.startsWith("Usage"))
        QVERIFY2(text.contains("--version"), qPrintable(text));
}

void CommandLine::otherArgumentsStartTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");

    // "-reverse" must not be read as -r -e -v ...: that would be --version.
    QTest::newRow("Qt's own options") << QStringList{"-reverse", "-style", "fusion"};
    QTest::newRow("unknown options and words") << QStringList{"--bogus", "-x", "word"};
}

void CommandLine::otherArgumentsStartTheProgram()
{
    QFETCH(QStringList, arguments);

    // Qt's -platform option takes the place of the environment: the window opens offscreen.
    QProcessEnvironment environment = withoutDisplay();
    QProcess ringside;
    ringside.setProcessEnvironment(environment);
    ringside.start(program(), QStringList{"-platform", "offscreen"} + arguments);
    QVERIFY(ringside.waitForStarted());
    QVERIFY2(!ringside.waitForFinished(3000),
             qPrintable("ended early: " + ringside.readAllStandardError()));
    ringside.kill();
    ringside.waitForFinished();
}

void CommandLine::openGlOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("integration"); // "-": the variable is not set
    QTest::addColumn<bool>("loaded");

    QTest::newRow("not set") << "-" << false;
    QTest::newRow("the user's GLX") << "xcb_glx" << true;
}

// The window draws with the CPU: on an X display the program maps no OpenGL driver, unless the
// user has named an integration for Qt's X11 plugin, which is then used as usual.
void CommandLine::openGlOnlyWhenAsked()
{
    QFETCH(QString, integration);
    QFETCH(bool, loaded);

    QProcess display;
    display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    QVERIFY2(display.waitForStarted(), "no Xvfb");
    QVERIFY(display.waitForReadyRead(20000));
    const QByteArray number = display.readLine().trimmed();
    QVERIFY(!number.isEmpty());

    QProcessEnvironment environment = withoutDisplay();
    environment.insert("DISPLAY", ":" + QString::fromLatin1(number));
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    environment.remove("QT_XCB_GL_INTEGRATION");
    if (integration != "-")
        environment.insert("QT_XCB_GL_INTEGRATION", integration);
    QProcess ringside;
    ringside.setProcessEnvironment(environment);
    ringside.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ringside.setStandardOutputFile(QProcess::nullDevice());
    ringside.start(program(), QStringList());
    QVERIFY(ringside.waitForStarted());
    // Shown by now: the plugin has chosen its integration before the window exists.
    QVERIFY2(!ringside.waitForFinished(3000), "the program ended early");
    const QStringList drivers = openGlDrivers(ringside.processId());
    ringside.kill();
    ringside.waitForFinished();
    display.terminate();
    display.waitForFinished();

    QVERIFY2(drivers.isEmpty() != loaded, qPrintable(drivers.join(' ')));
}

void CommandLine::recordFolder_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the folder of the test
    QTest::addColumn<QString>("setting");       // RINGSIDE_RECORD, "@" likewise; empty: unset
    QTest::addColumn<QString>("recorded");      // the folder made, or empty for none

    QTest::newRow("--record DIR") << QStringList{"--record", "@/a"} << ""
                                  << "@/a";
    QTest::newRow("--record=DIR") << QStringList{"--record=@/b"} << ""
                                  << "@/b";
    QTest::newRow("the setting") << QStringList() << "@/c"
                                 << "@/c";
    QTest::newRow("the command line wins") << QStringList{"--record", "@/d"} << "@/e"
                                           << "@/d";
    QTest::newRow("neither") << QStringList() << ""
                             << "";
}

// The program records where it is told, and says so on the console; without a folder it
// records nothing.
void CommandLine::recordFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setting);
    QFETCH(QString, recorded);

    QTemporaryDir folder;
    const auto place = [&](QString text) { return text.replace('@', folder.path()); };
    QProcessEnvironment environment = withoutDisplay();
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    environment.remove("RINGSIDE_RECORD");
    if (!setting.isEmpty())
        environment.insert("RINGSIDE_RECORD", place(setting));
    QStringList placed;
    for (const QString& argument : arguments)
        placed << place(argument);
    QProcess ringside;
    ringside.setProcessEnvironment(environment);
    ringside.start(program(), QStringList{"-platform", "offscreen"} + placed);
    QVERIFY(ringside.waitForStarted());
    QByteArray errors;
    if (recorded.isEmpty()) {
        // Started and running, with no recording to say.
        QVERIFY2(!ringside.waitForFinished(3000), "the program ended early");
    } else {
        QDeadlineTimer deadline(20000);
        while (!errors.contains("Recording to") && !deadline.hasExpired() &&
               ringside.state() == QProcess::Running) {
            ringside.waitForReadyRead(200);
            errors += ringside.readAllStandardError();
        }
    }
    ringside.kill();
    ringside.waitForFinished();
    errors += ringside.readAllStandardError();

    const QStringList made = QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (recorded.isEmpty()) {
        QVERIFY2(!errors.contains("Recording to"), errors.constData());
        QCOMPARE(made, QStringList());
    } else {
        QVERIFY2(errors.contains("Recording to " + place(recorded).toLocal8Bit()),
                 errors.constData());
        QCOMPARE(made, QStringList{QFileInfo(place(recorded)).fileName()});
    }
}

QTEST_GUILESS_MAIN(CommandLine)
#include "tst_commandline.moc"
