#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The stand-in service and the stand-in emulator playing the demo series, for one benchmark
// run: the emulator runs under a name of its own (set in RINGSIDE_EMULATOR_NAMES) and the
// service listens on a loopback address of its own, so that runs side by side never meet.
// Both are ended when the object goes.
class BenchStandIns
{
public:
    ~BenchStandIns();

    // `bin` is the folder of the built programs; `tag` goes into the emulator's name;
    // `emulatorArguments` go to the emulator after its scenario ("--lockstep").
    bool start(const QString& bin, const QString& tag,
               const QStringList& emulatorArguments = QStringList());
    // The emulator's process, for a benchmark that drives it in lockstep.
    QProcess& emulatorProcess() { return emulator; }
    QString host() const { return address; }
    QString emulatorName() const { return name; }
    QString errorString() const { return error; }

private:
    QTemporaryDir directory;
    QProcess service;
    QProcess emulator;
    QString address;
    QString name;
    QString error;
};
