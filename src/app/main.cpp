#include "MainWindow.h"
#include "Program.h"

#include <QApplication>

// Command-line arguments go to the application object; the program has no options.
int main(int argc, char** argv)
{
    const Program program = startProgram(argc, argv);
    return program.window->application->exec();
}
