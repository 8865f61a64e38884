/*
 * Copies the emulator program under a name of this process's own, starts the copy and then talks
 * to it in strict turns: one line written, one line read back. The calls block on the process
 * itself and need no event loop. start() has to succeed before commands are sent.
 */
#include "tests/app/StandInEmulator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int AnswerTimeoutMs = 20000;

QString binDirectory()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

} // namespace

StandInEmulator::StandInEmulator() : directory(QStringLiteral("/tmp/ringside-e2e-XXXXXX")) {}

// The directory is declared before the process and so is destroyed after it, when the copy no
// longer runs.
StandInEmulator::~StandInEmulator()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString StandInEmulator::useOwnName()
{
    const QString name =
        QStringLiteral("dolphin-emu-e2e-%1").arg(QCoreApplication::applicationPid());
    qputenv("RINGSIDE_EMULATOR_NAMES", name.toLocal8Bit());
    return name;
}

bool StandInEmulator::start(const QStringList& arguments)
{
    const QString copy = directory.filePath(useOwnName());
    // QFile::copy does not overwrite, so a second start() on the same instance fails here.
    if (!directory.isValid() || !QFile::copy(binDirectory() + "/dolphin-emu", copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        lastError = QStringLiteral("cannot copy %1/dolphin-emu").arg(binDirectory());
        return false;
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(copy, QStringList{QStringLiteral("--lockstep")} + arguments);
    const QByteArray ready = readLine(AnswerTimeoutMs);
    if (ready != "ready") {
        lastError = QStringLiteral("no \"ready\" from the stand-in emulator: %1")
                        .arg(QString::fromUtf8(ready));
        return false;
    }
    return true;
}

QByteArray StandInEmulator::command(const QByteArray& line)
{
    // Each command must be answered by exactly one line, because the next unread line is taken as
    // its answer.
    process.write(line + '\n');
    return readLine(AnswerTimeoutMs);
}

bool StandInEmulator::commands(const QList<QByteArray>& lines)
{
    for (const QByteArray& line : lines) {
        const QByteArray answer = command(line);
        if (!answer.startsWith("ok")) {
            lastError = QStringLiteral("\"%1\" answered \"%2\"")
                            .arg(QString::fromUtf8(line), QString::fromUtf8(answer));
            return false;
        }
    }
    return true;
}

int StandInEmulator::waitForExit(int timeoutMs)
{
    // A process that crashed or was killed gives -1 as well, just like one still running at the
    // timeout.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray StandInEmulator::readLine(int timeoutMs)
{
    // One deadline covers the whole line, since output may arrive in pieces: if the first part
    // takes 15 s of 20, 5 s remain for the rest. A timeout and an ended process both give an empty
    // answer.
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return QByteArray();
    }
    return process.readLine().trimmed();
}
