#include "app/CommandLine.h"

#include "config/Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

const char* const Description =
    "Ringside: live statistics of a four-player match played in the emulator.\n"
    "Qt's own options (-platform, -style, ...) are taken as usual, other arguments are "
    "ignored.\n"
    "Environment: RINGSIDE_STATS_HOST, RINGSIDE_STATS_PAGE_BASE_URL, RINGSIDE_EMULATOR_NAMES, "
    "RINGSIDE_FEED_LISTEN, RINGSIDE_FEED_ORIGINS, RINGSIDE_QUERY_LISTEN, RINGSIDE_RECORD, "
    "RINGSIDE_STATION, RINGSIDE_REMOTE_CONTROL; where "
    "unset, the same names in ringside.ini beside the program or in the user's Ringside "
    "configuration folder.";

// The value of "--NAME VALUE", "-NAME VALUE" or "--NAME=VALUE": null when not given, empty for
// "--NAME=".
QString optionValue(const QStringList& arguments, const QString& name)
{
    // Read by hand: the other arguments belong to Qt, whose options a parser would misread.
    const QString dashes = QStringLiteral("--") + name;
    const QString dash = QStringLiteral("-") + name;
    const QString joined = dashes + QLatin1Char('=');
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if ((argument == dashes || argument == dash) && i + 1 < arguments.size())
            return arguments[i + 1];
        if (argument.startsWith(joined))
            return argument.size() > joined.size() ? argument.mid(joined.size())
                                                   : QStringLiteral("");
    }
    return QString();
}

} // namespace

int answerHelpOrVersion(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // "-reverse" is one of Qt's options, not -r -e -v ...: a single dash starts a long name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption help({"h", "?", "help"}, "Displays this help and exits.");
    const QCommandLineOption version({"v", "version"}, "Displays the version and exits.");
    const QCommandLineOption record(
        "record", "Records every attached stretch of play to a file of its own in <dir>.", "dir");
    const QCommandLineOption station(
        "station",
        "Names this setup <name> at the statistics service (\"Setup 3\"), as RINGSIDE_STATION "
        "does.",
        "name");
    parser.addOptions({help, version, record, station});
    parser.parse(arguments); // unknown options are no error here: they belong to Qt or nobody

    const bool wantsHelp = parser.isSet(help);
    if (!wantsHelp && !parser.isSet(version))
        return -1;

    // The help text names the program from the application object's arguments.
    int count = argc;
    QCoreApplication application(count, argv);
    const QString text = wantsHelp ? parser.helpText()
                                   : QCoreApplication::applicationName() + QLatin1Char(' ') +
                                         QCoreApplication::applicationVersion() + QLatin1Char('\n');
    std::fputs(qPrintable(text), stdout);
    return 0;
}

QString recordFolder(const QStringList& arguments)
{
    // "--record=" with nothing after it says: no recording, whatever the setting.
    const QString folder = recordArgument(arguments);
    return folder.isNull() ? Settings::recordFolder() : folder;
}

QString recordArgument(const QStringList& arguments)
{
    return optionValue(arguments, QStringLiteral("record"));
}

QString station(const QStringList& arguments)
{
    // "--station=" with nothing after it says: no station, whatever the setting.
    const QString given = stationArgument(arguments);
    return given.isNull() ? Settings::station() : Settings::cleanStation(given);
}

QString stationArgument(const QStringList& arguments)
{
    return optionValue(arguments, QStringLiteral("station"));
}
