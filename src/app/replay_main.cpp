// ringside-replay: plays a recording made with ringside --record through the program's own
// agent, tracker, handlers, window, service link, query server and feed, and exports the
// series' figures. See docs/recording.md.
#include "app/ProgramArguments.h"
#include "app/Replayer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QWidget>
#include <cstdio>

namespace {

// The exit codes listed here have to stay in step with the ones Replayer returns.
const char* const Description =
    "Plays a Ringside recording through the same agent, tracker and handlers: with the "
    "window (or --headless), at the recorded speed, --speed N times it, or --fast. The query "
    "server (port 4667) and the feed answer as they did live; --stats-host sends the series "
    "to a statistics service, which receives the same bytes in the same order.\n"
    "Exit codes: 0 replayed, 2 bad arguments, 3 unreadable file, 4 not a recording, 5 a later "
    "format version, 6 cut short (replayed up to its last complete frame), 7 damaged "
    "(replayed up to the damage), 8 does not replay on this program, 9 export not written.";

// Gives back the exit code rather than exiting, so that main() can write "return refuse(...)" at
// any check.
int refuse(const QString& why)
{
    std::fprintf(stderr, "ringside-replay: %s\nTry 'ringside-replay --help'.\n", qPrintable(why));
    return Replayer::BadArguments;
}

// "HOST", "HOST:PORT", "[ADDRESS]:PORT".
bool parseHost(const QString& text, QString& host, quint16& port)
{
    // What follows the host, its colon included; it stays empty when the text names no port.
    QString rest;
    // The brackets keep an IPv6 address's own colons apart from the port's: "[::1]:4665" gives the
    // host "::1" and the rest ":4665".
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        rest = text.mid(close + 1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon can only separate host and port: "stats:4665" gives "stats" and
        // ":4665".
        host = text.section(QLatin1Char(':'), 0, 0);
        rest = text.mid(host.size());
    } else {
        // No colon at all, or several without brackets as in "::1": the whole text is the host and
        // no port can be given.
        host = text;
    }
    // Without a port in the text, port keeps the value the caller put there, which is how a
    // default survives.
    if (!rest.isEmpty()) {
        bool read = false;
        // The first character is skipped here and checked below, so "[::1]x80" fails although 80
        // reads as a number. A lone ":" fails too, because no digits follow it.
        const uint value = rest.mid(1).toUInt(&read);
        if (!rest.startsWith(QLatin1Char(':')) || !read || value == 0 || value > 65535)
            return false;
        port = quint16(value);
    }
    // ":4665" gets this far with an empty host. The host may have been written even when the
    // result is false, so callers must not use it then.
    return !host.isEmpty();
}

} // namespace

// The arguments are read before the replay's application object exists, because the choice of Qt
// platform depends on them. Each check returns at once, so a bad command line starts nothing.
int main(int argc, char** argv)
{
    const QStringList arguments = programArguments(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption help({"h", "?", "help"}, "Displays this help and exits.");
    const QCommandLineOption version({"v", "version"}, "Displays the version and exits.");
    const QCommandLineOption headless("headless", "Replays without showing the window.");
    const QCommandLineOption speed("speed", "Replays <n> times as fast as recorded.", "n");
    const QCommandLineOption fast("fast", "Replays as fast as the program goes.");
    const QCommandLineOption statsHost(
        "stats-host", "Sends the series to the statistics service at <host>[:port] (port 4665).",
        "host");
    const QCommandLineOption queryPort(
        "query-port", "The query server's port (default 4667; 0: one of the system's choosing).",
        "port");
    const QCommandLineOption waitFeed(
        "wait-feed", "Starts once a client has joined the feed (at most 20 s later).");
    const QCommandLineOption json("json", "Writes the series' figures as JSON to <file>.", "file");
    const QCommandLineOption csv("csv", "Writes the series' figures as CSV to <file>.", "file");
    parser.addOptions(
        {help, version, headless, speed, fast, statsHost, queryPort, waitFeed, json, csv});
    parser.addPositionalArgument("file", "The recording (a .rsrec file).");

    // parse() only reports an error, where process() would end the program with an exit code of
    // its own.
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    // Asked before the recording is checked for, so that --help and --version work without a file.
    if (parser.isSet(help) || parser.isSet(version)) {
        // The help text and the application's name need an application object. It is told of one
        // argument only, and a core application needs no display.
        int count = 1;
        QCoreApplication application(count, argv);
        const QString text = parser.isSet(help)
                                 ? parser.helpText()
                                 : QCoreApplication::applicationName() + QLatin1Char(' ') +
                                       QCoreApplication::applicationVersion() + QLatin1Char('\n');
        std::fputs(qPrintable(text), stdout);
        return 0;
    }

    Replayer::Options options;
    if (parser.positionalArguments().size() != 1)
        return refuse(QStringLiteral("give exactly one recording"));
    options.file = parser.positionalArguments().first();
    options.headless = parser.isSet(headless);
    // Both set options.speed, so one would silently override the other.
    if (parser.isSet(fast) && parser.isSet(speed))
        return refuse(QStringLiteral("--fast and --speed do not go together"));
    // 0 stands for unpaced replay; --speed cannot give it, since it refuses 0 below.
    if (parser.isSet(fast))
        options.speed = 0;
    if (parser.isSet(speed)) {
        bool read = false;
        options.speed = parser.value(speed).toDouble(&read);
        if (!read || !(options.speed > 0) || options.speed > 1e6)
            return refuse(QStringLiteral("--speed takes a number above 0"));
    }
    // parseHost() writes straight into the options: "--stats-host stats" changes the host and
    // leaves the default port alone.
    if (parser.isSet(statsHost) &&
        !parseHost(parser.value(statsHost), options.statsHost, options.statsPort))
        return refuse(QStringLiteral("--stats-host takes HOST or HOST:PORT"));
    if (parser.isSet(queryPort)) {
        bool read = false;
        // toUInt() already fails on a minus sign or other text, so only the upper bound is left to
        // check. Unlike in parseHost(), 0 is a valid answer here.
        const uint port = parser.value(queryPort).toUInt(&read);
        if (!read || port > 65535)
            return refuse(QStringLiteral("--query-port takes a port number"));
        options.queryPort = quint16(port);
    }
    options.waitForFeed = parser.isSet(waitFeed);
    // value() is empty for an option not given, so an absent --json or --csv leaves its path
    // empty.
    options.jsonOut = parser.value(json);
    options.csvOut = parser.value(csv);

    // Without a window nothing is drawn: the offscreen platform needs no display.
    if (options.headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Qt sees only the program's name: every argument here is the replay's own.
    static int qtArgc = 1;
    // Must come after QT_QPA_PLATFORM is set, since Qt picks its platform when the application
    // object is made. qtArgc is static because Qt keeps a reference to it for as long as that
    // object lives.
    Replayer replayer(options);
    if (!replayer.start(qtArgc, argv))
        return replayer.exitCode();
    // With no window to close, the end of the replay has to end the event loop. With a window,
    // nothing here stops the loop when the replay finishes.
    if (options.headless) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->hide();
        QObject::connect(&replayer, &Replayer::finished, &replayer,
                         [](int code) { QCoreApplication::exit(code); });
    }
    QCoreApplication::exec();
    // The result comes from the replayer and not from exec(), whose value says nothing about the
    // replay when the loop ended by the window being closed.
    return replayer.exitCode();
}
