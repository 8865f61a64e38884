#include "app/CommandLine.h"
#include "app/EndSignals.h"
#include "app/ParentConsole.h"
#include "app/PictureFolder.h"
#include "app/PlatformDefaults.h"
#include "app/Program.h"
#include "app/ProgramArguments.h"
#include "app/SingleInstance.h"
#include "app/Tracker.h"
#include "config/Settings.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <cstdio>

namespace {

// Runs inside the application object's construction, before the window loads any picture:
// the pictures are read relative to the working directory, so without "images/" there the
// program moves to its installed data folder, where they are.
void enterPictureFolder()
{
    const QString current = QDir::currentPath();
    const QString folder = findPictureFolder(pictureFolders(
        current, QCoreApplication::applicationDirPath(), QStringLiteral(RINGSIDE_DATA_FROM_BIN)));
    if (!folder.isEmpty() && folder != current)
        QDir::setCurrent(folder);
}

// How long a later start waits for the running Ringside, which may itself be starting.
constexpr int HandOverTimeoutMs = 10000;

// A later start: the running Ringside shows its window, and the console, if there is one,
// hears why nothing else happens. A --record or --station asked here is not taken: the running
// program is never changed by another start, so the exit code says that this one did not
// record or name the station.
int handOver(SingleInstance& instance, const QStringList& arguments, int argc, char** argv)
{
    int count = argc;
    const QCoreApplication application(count, argv);
    const qint64 running = instance.runningProcessId();
    const QByteArray process =
        running > 0 ? " (process " + QByteArray::number(running) + ")" : QByteArray();
    if (!instance.askToShow(HandOverTimeoutMs)) {
        std::fprintf(stderr,
                     "ringside: Ringside is already running%s but did not answer; this start "
                     "ends.\n",
                     process.constData());
        return 1;
    }
    std::fprintf(stderr,
                 "ringside: Ringside is already running%s: its window has been brought to the "
                 "front.\n",
                 process.constData());
    if (!recordArgument(arguments).isNull()) {
        std::fprintf(stderr, "ringside: --record was not taken; to record, end the running "
                             "Ringside and start it again with --record.\n");
        return 1;
    }
    if (!stationArgument(arguments).isNull()) {
        std::fprintf(stderr, "ringside: --station was not taken; to change the station, end the "
                             "running Ringside and start it again with --station.\n");
        return 1;
    }
    return 0;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(enterPictureFolder)

// Command-line arguments go to the application object; the program's own are --help,
// --version, --record and --station. --help and --version answer even while another Ringside
// runs; any other start hands over to a running one. The tracker goes when `program` does,
// after the event loop.
int main(int argc, char** argv)
{
    attachParentConsole();
    const int answered = answerHelpOrVersion(argc, argv);
    if (answered >= 0)
        return answered;
    setPlatformDefaults();
    Settings::passEmulatorNames();
    const QStringList arguments = programArguments(argc, argv);
    SingleInstance instance;
    if (!instance.claim())
        return handOver(instance, arguments, argc, argv);
    const QString record = recordFolder(arguments);
    Endpoints endpoints = programEndpoints();
    endpoints.station = station(arguments);
    const Program program = startProgram(argc, argv, endpoints, AgentParts(), record);
    instance.listen(program.window->scrollArea->window());
    const EndSignals endSignals;
    return program.window->application->exec();
}
