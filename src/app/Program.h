#pragma once

#include "config/Settings.h"
#include "ui/WindowPictures.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <memory>

struct AgentParts;
class FigureStream;
class MainWindow;
class RecordingSession;
class RecordingSink;
class QTimer;
class RVClient;
class RVFeed;
class RVServer;
class Tracker;
struct Game;

// Where the program's connections go: the statistics service's host and port, the port of
// the local query server and where the feed listens (by default on loopback, on a port of
// the system's choosing); the address the query server listens on (every interface unless
// set) and the web origins the feed serves besides its own (see FeedOrigins).
struct Endpoints
{
    QString statsHost;
    quint16 statsPort = 0;
    quint16 queryPort = 0;
    bool feedOn = true;
    QHostAddress feedAddress{QHostAddress::LocalHost};
    quint16 feedPort = 0;
    QHostAddress queryAddress{QHostAddress::Any};
    QStringList feedOrigins{};
    // The series page's address without its id, for the window's link: from its setting
    // unless given.
    QString statsPageBaseUrl = Settings::statsPageBaseUrl();
    // The station this setup goes by at the service (cleaned, empty for none) and whether the
    // service may set its names and start a new series.
    QString station{};
    bool remoteControl = false;
};

// The program's own: the service's host from its setting, ports 4665 and 4667, the query
// server's address, the feed and its origins from their settings (127.0.0.1:4668 unless
// set), the station and remote control from theirs.
Endpoints programEndpoints();

// The long-lived objects of the running program, in the order they are built. None of them
// is ever deleted, except the tracker, which the program holds until the event loop has
// ended (the application's quit has already stopped the ticks and released the emulator).
// The figure stream carries every figure to its sinks: the service client first, then the
// feed, the recording (or a replay's export).
struct Program
{
    MainWindow* window = nullptr;
    Game* game = nullptr;
    FigureStream* stream = nullptr;
    RVClient* client = nullptr;
    RVServer* server = nullptr;
    RVFeed* feed = nullptr; // null while the feed is off or its address could not be bound
    // Null unless the play is recorded; outlives the tracker, which reports to it, and its
    // share of the stream.
    std::unique_ptr<RecordingSession> recording;
    std::unique_ptr<RecordingSink> recordingSink;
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
//
// `agent` replaces parts of the agent (a replay's recorded emulator); with `recordFolder` set,
// every attached stretch of play is recorded to a file of its own there; with `pictures` None
// the window reads no picture.
Program startProgram(int& argc, char** argv, const Endpoints& endpoints);
Program startProgram(int& argc, char** argv, const Endpoints& endpoints, AgentParts agent,
                     const QString& recordFolder = QString(),
                     WindowPictures pictures = WindowPictures::Shown);
