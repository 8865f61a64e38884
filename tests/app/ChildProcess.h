#pragma once

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>

// A process started by a test that ends with the test, also when the test itself is killed
// (a timeout of the test runner), so that no stand-in outlives it holding a port.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGKILL); }
};
