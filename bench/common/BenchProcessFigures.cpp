#include "bench/common/BenchProcessFigures.h"

#include <QDir>
#include <QFile>

namespace BenchProcessFigures {

double cpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return -1;
    double nanoseconds = 0;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + "/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            nanoseconds += stat.readAll().split(' ').value(0).toDouble();
    }
    return nanoseconds / 1e9;
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished();
}

QString startDisplay(QProcess& display)
{
    display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
    if (!display.waitForStarted() || !display.waitForReadyRead(20000))
        return QString();
    const QByteArray number = display.readLine().trimmed();
    return number.isEmpty() ? QString() : ":" + QString::fromLatin1(number);
}

} // namespace BenchProcessFigures
