#pragma once

#include <QProcess>
#include <QString>
#include <QtGlobal>

// What the benchmarks read of the processes they start (Linux: /proc), how they end them,
// and the virtual X display they show windows on.
namespace BenchProcessFigures {

// CPU time of a whole process in seconds: the sum over its threads of the scheduler's
// nanosecond count (/proc/PID/task/TID/schedstat, first field), far finer than clock ticks.
// -1 when the process is gone.
double cpuSeconds(qint64 pid);
// Resident memory in MB, or -1.
double residentMegabytes(qint64 pid);
// Ends a process as a service manager would (SIGTERM), killing it after 5 s.
void stop(QProcess& process);
// A virtual X display of our own (Xvfb picks a free number); its name (":N"), or empty when
// none could start.
QString startDisplay(QProcess& display);

} // namespace BenchProcessFigures
