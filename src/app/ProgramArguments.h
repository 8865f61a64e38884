#pragma once

#include <QStringList>

// The command line as the user typed it, the program's name first. On Windows main's argv is
// in the ANSI code page, which loses every character it cannot show (a folder named in
// another script), so the arguments come from the system's own wide-character command line
// there; elsewhere argv is taken in the locale's encoding.
QStringList programArguments(int argc, char** argv);
