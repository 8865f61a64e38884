#include "app/CommandLine.h"
#include "app/EndSignals.h"
#include "app/PictureFolder.h"
#include "app/PlatformDefaults.h"
#include "app/Program.h"
#include "app/ProgramArguments.h"
#include "app/Tracker.h"
#include "config/Settings.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>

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

} // namespace

Q_COREAPP_STARTUP_FUNCTION(enterPictureFolder)

// Command-line arguments go to the application object; the program's own are --help,
// --version and --record. The tracker goes when `program` does, after the event loop.
int main(int argc, char** argv)
{
    const int answered = answerHelpOrVersion(argc, argv);
    if (answered >= 0)
        return answered;
    setPlatformDefaults();
    Settings::passEmulatorNames();
    const QString record = recordFolder(programArguments(argc, argv));
    const Program program = startProgram(argc, argv, programEndpoints(), AgentParts(), record);
    const EndSignals endSignals;
    return program.window->application->exec();
}
