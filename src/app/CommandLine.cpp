#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

const char* const Description =
    "Ringside: live statistics of a four-player match played in the emulator.\n"
    "It has no options of its own; Qt's own options (-platform, -style, ...) are taken as "
    "usual, other arguments are ignored.\n"
    "Environment: RINGSIDE_STATS_HOST, RINGSIDE_STATS_PAGE_BASE_URL, RINGSIDE_EMULATOR_NAMES, "
    "RINGSIDE_FEED_LISTEN; where unset, the same names in ringside.ini beside the program or "
    "in the user's Ringside configuration folder.";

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
    parser.addOptions({help, version});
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
