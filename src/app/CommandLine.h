#pragma once

// The program has no options of its own: every argument goes to the application object, which
// takes Qt's own options (-platform, -style, ...) and ignores the rest. The only exceptions are
// --help (-h, -?) and --version (-v), which print their text and end the program before any
// window exists, so that they work without a display.
//
// Returns the exit code when one of them was given (the text has been printed), or -1 when the
// program is to start. Unknown options and the values of Qt's options are ignored here.
int answerHelpOrVersion(int argc, char** argv);
