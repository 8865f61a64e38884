#include "app/EndSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may call nothing but async-signal-safe functions, so it reaches the program
// through these two descriptors: the one piece of state a signal handler needs.
int signalPair[2] = {-1, -1};

const int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void writeSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // Non-blocking: a pair already full of requests loses nothing by dropping one more.
    [[maybe_unused]] const ssize_t written = ::write(signalPair[0], &byte, 1);
    errno = saved;
}

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPair) != 0) {
        qWarning("Cannot watch for SIGTERM, SIGINT and SIGHUP: %s", strerror(errno));
        return;
    }
    notifier = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &EndSignals::takeSignal);

    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : EndingSignals)
        ::sigaction(number, &action, nullptr);
}

EndSignals::~EndSignals()
{
    if (signalPair[0] < 0)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : EndingSignals)
        ::sigaction(number, &action, nullptr);
    delete notifier;
    ::close(signalPair[0]);
    ::close(signalPair[1]);
    signalPair[0] = signalPair[1] = -1;
}

void EndSignals::takeSignal()
{
    char bytes[64];
    while (::read(signalPair[1], bytes, sizeof bytes) > 0) {
    }
    endProgram();
}
