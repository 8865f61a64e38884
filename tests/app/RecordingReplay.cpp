/*
 * Runs a recording through the replay program in a child process and turns the way it ended into a
 * text, where empty means success.
 */
#include "tests/app/RecordingReplay.h"

#include "tests/app/ChildProcess.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStringList>

QString replayToItsEnd(const QString& bin, const QString& folder)
{
    const QStringList files = QDir(folder).entryList({"*.rsrec"}, QDir::Files);
    if (files.size() != 1)
        return QStringLiteral("%1 recordings in %2, not one").arg(files.size()).arg(folder);
    ChildProcess replay;
    // Only the child gets the changed environment; the test's own stays as it was.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    replay.setProcessEnvironment(environment);
    // A relative folder would be resolved by the child from this directory and not from the
    // test's, so callers should pass an absolute one.
    replay.setWorkingDirectory(bin + "/..");
    replay.setProcessChannelMode(QProcess::SeparateChannels);
    replay.start(bin + "/ringside-replay", {QDir(folder).filePath(files.first()), "--headless",
                                            "--fast", "--query-port", "0"});
    // After a timeout the QProcess destructor kills the replay.
    if (!replay.waitForFinished(60000))
        return QStringLiteral("the replay did not end within 60 s");
    if (replay.exitStatus() != QProcess::NormalExit || replay.exitCode() != 0)
        return QStringLiteral("the replay ended with %1: %2")
            .arg(replay.exitCode())
            .arg(QString::fromLocal8Bit(replay.readAllStandardError()));
    return QString();
}
