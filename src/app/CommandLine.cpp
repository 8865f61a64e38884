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
    "RINGSIDE_FEED_LISTEN, RINGSIDE_FEED_ORIGINS, RINGSIDE_QUERY_LISTEN, RINGSIDE_RECORD; where "
    "unset, the same names in ringside.ini beside the program or in the user's Ringside "
    "configuration folder.";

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
    parser.addOptions({help, version, record});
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
    // Read by hand: the other arguments belong to Qt, whose options a parser would misread.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if ((argument == QLatin1String("--record") || argument == QLatin1String("-record")) &&
            i + 1 < arguments.size())
            return arguments[i + 1];
        if (argument.startsWith(QLatin1String("--record=")))
            return argument.size() > 9 ? argument.mid(9) : QStringLiteral("");
    }
    return QString();
}
