#pragma once

#include "app/Program.h"
#include "recording/RecordReader.h"
#include "recording/ReplayScript.h"
#include "stats/SeriesExport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

// Plays a recording through the program's own agent, tracker, handlers, window, service link,
// query server and feed: the agent reads the recorded bytes instead of an emulator, and the
// ticks, typed names and Resets come in the recorded order, at the recorded pace, a multiple
// of it, or as fast as the program goes. One tick per pass of the event loop, so that the feed
// sends the same frames as it did live; the next tick waits while the service link has more
// than a little unsent, so that nothing is dropped for a slow service.
class Replayer : public QObject
{
    Q_OBJECT

public:
    // Exit codes of ringside-replay.
    enum ExitCode
    {
        Replayed = 0,
        BadArguments = 2,
        Unreadable = 3,
        NotRecording = 4,
        LaterVersion = 5,
        CutShort = 6, // replayed up to its last complete frame
        Damaged = 7,  // replayed up to the damage
        Mismatch = 8, // the recording does not replay on this program
        ExportFailed = 9,
    };

    struct Options
    {
        QString file;
        double speed = 1.0; // 0: as fast as it goes
        bool headless = false;
        QString statsHost; // empty: no service
        quint16 statsPort = 4665;
        quint16 queryPort = 4667;
        bool waitForFeed = false;
        QString jsonOut;
        QString csvOut;
    };

    explicit Replayer(Options options);
    ~Replayer() override;

    // Opens the recording and builds the program on its first frame; false with the exit
    // code when that fails (the message has been printed).
    bool start(int& argc, char** argv);
    int exitCode() const { return code; }
    const Program& program() const { return running; }

signals:
    // The recording has been played to its end (or as far as it goes).
    void finished(int exitCode);

private:
    void waitForListeners();
    void step();
    // Plays one frame; false when the replay must stop.
    bool play();
    void end(int exitCode, const QString& why);
    void drainAndExport();
    void applyName(int player, const std::string& text, bool send);
    void pressReset();
    bool writeExport();
    static void say(const QString& text);

    Options options;
    RecordReader reader;
    ReplayScript script;
    Program running;
    std::unique_ptr<SeriesExport> exporter;
    QTimer timer;
    QElapsedTimer clock;
    QElapsedTimer waited;
    bool framePending = false;
    std::uint64_t frameTime = 0; // microseconds into the recording
    std::uint64_t lastTickTime = 0;
    qint64 ticks = 0;
    int code = Replayed;
    QString outcome;
    bool done = false;
};
