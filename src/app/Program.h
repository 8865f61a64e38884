#pragma once

#include <QString>
#include <memory>

class MainWindow;
class QTimer;
class RVClient;
class RVServer;
class Tracker;
struct Game;

// Where the program's connections go: the statistics service's host and port, and the port
// of the local query server.
struct Endpoints
{
    QString statsHost;
    quint16 statsPort = 0;
    quint16 queryPort = 0;
};

// The program's own: the service's host from its setting, ports 4665 and 4667.
Endpoints programEndpoints();

// The long-lived objects of the running program, in the order they are built. None of them
// is ever deleted, except the tracker, which the program holds until the event loop has
// ended (the application's quit has already stopped the ticks and released the emulator).
struct Program
{
    MainWindow* window = nullptr;
    Game* game = nullptr;
    RVClient* client = nullptr;
    RVServer* server = nullptr;
    std::unique_ptr<Tracker> tracker;
    QTimer* tickTimer = nullptr;

    Program();
    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;
    ~Program(); // deletes the tracker
};

// Builds the program and wires it together; the caller then runs the application's event
// loop. `argc` must be main's own variable: the application object keeps referring to it.
// Without the rights to read another process's memory it shows why and ends the process
// with exit code 1, after the window has been shown.
Program startProgram(int& argc, char** argv, const Endpoints& endpoints);
