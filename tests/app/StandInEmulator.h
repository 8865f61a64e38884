#pragma once

#include "tests/app/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The stand-in emulator as a real process, driven in lockstep through its standard input.
// It runs as a copy with a name of this test process's own, which RINGSIDE_EMULATOR_NAMES
// makes the program look for, so that emulators of tests running beside this one are never
// taken for ours. Every instance of one test process carries the same name.
class StandInEmulator
{
public:
    StandInEmulator();
    ~StandInEmulator(); // ends the process if it still runs

    // Sets RINGSIDE_EMULATOR_NAMES for agents built afterwards; returns the name.
    static QString useOwnName();

    // Starts "--lockstep" with `arguments` and waits for "ready"; false with a reason in
    // error() otherwise.
    bool start(const QStringList& arguments = {});
    // Sends one command and returns its answer line ("ok ...", "error ..."); empty when none
    // came in time.
    QByteArray command(const QByteArray& line);
    // Sends the commands one by one; false at the first that is not answered "ok".
    bool commands(const QList<QByteArray>& lines);
    // Waits for the process to end; its exit code, or -1 when it is still running.
    int waitForExit(int timeoutMs = 20000);

    qint64 processId() const { return process.processId(); }
    QString error() const { return lastError; }

private:
    QByteArray readLine(int timeoutMs);

    QTemporaryDir directory;
    ChildProcess process;
    QString lastError;
};
