#pragma once

#include <QString>
#include <QStringList>

// Every argument goes to the application object, which takes Qt's own options (-platform,
// -style, ...) and ignores the rest. The program's own are --help (-h, -?) and --version (-v),
// which print their text and end the program before any window exists, so that they work
// without a display, --record DIR (see recordFolder()) and --station NAME (see station()).
//
// Returns the exit code when one of them was given (the text has been printed), or -1 when the
// program is to start. Unknown options and the values of Qt's options are ignored here.
int answerHelpOrVersion(int argc, char** argv);

// The folder given by "--record DIR" (or "--record=DIR") in `arguments` (programArguments(),
// the program's name first), else the RINGSIDE_RECORD setting; empty when play is not
// recorded.
QString recordFolder(const QStringList& arguments);
// The folder of "--record DIR" alone: null when the command line does not say, empty for
// "--record=".
QString recordArgument(const QStringList& arguments);

// The station given by "--station NAME" (or "--station=NAME") in `arguments`, else the
// RINGSIDE_STATION setting; cleaned as the service takes it, empty for none.
QString station(const QStringList& arguments);
// The text of "--station NAME" alone, as given: null when the command line does not say.
QString stationArgument(const QStringList& arguments);
