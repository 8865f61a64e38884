#pragma once

class MainWindow;
class QTimer;
class RVClient;
class RVServer;
class Tracker;
struct Game;

// The long-lived objects of the running program, in the order they are built. None of them
// is ever deleted, except the tracker, which deletes itself when the application is about to
// quit.
struct Program
{
    MainWindow* window = nullptr;
    Game* game = nullptr;
    RVClient* client = nullptr;
    RVServer* server = nullptr;
    Tracker* tracker = nullptr;
    QTimer* tickTimer = nullptr;
};

// Builds the program and wires it together; the caller then runs the application's event
// loop. `argc` must be main's own variable: the application object keeps referring to it.
// Without the rights to read another process's memory it shows why and ends the process
// with exit code 1, after the window has been shown.
Program startProgram(int& argc, char** argv);
