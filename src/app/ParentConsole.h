#pragma once

// A Windows GUI program starts without a console: typed in a Command Prompt or PowerShell,
// its --help, --version and messages would go nowhere. This attaches the program to the
// console of the program that started it, when there is one, and points the standard output
// and error that have nowhere to go at it; an output redirected to a file or a pipe stays as
// it is. Started from Explorer there is no such console and nothing changes. Attached, the
// program also hears the console's Ctrl-C and close (see EndSignals). Elsewhere a program has
// its terminal already: nothing to do.
void attachParentConsole();
