// The ringside executable's command line as a real process: --help and --version answer
// without a display, and every other argument, Qt's own options included, leaves the program
// running.
#include <QProcess>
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

} // namespace

class CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void otherArgumentsStartTheProgram_data();
    void otherArgumentsStartTheProgram();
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

QTEST_GUILESS_MAIN(CommandLine)
#include "tst_commandline.moc"
