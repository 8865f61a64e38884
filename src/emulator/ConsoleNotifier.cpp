/*
 * Prints errors without waiting and ends through std::exit, which destroys no local objects.
 */
#include "emulator/ConsoleNotifier.h"

#include <cstdio>
#include <cstdlib>

void ConsoleNotifier::showError(const char* text)
{
    std::fprintf(stderr, "Error: %s\n", text);
}

void ConsoleNotifier::exitProcess(int code)
{
    std::exit(code);
}
