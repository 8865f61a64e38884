#include "app/EndSignals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <windows.h>

namespace {

// Set once the program's end is done: a console that closes ends the process as soon as the
// handler returns, so the handler waits for it. The handler's one way back to the program.
HANDLE endDone = nullptr;

// Windows ends the process five seconds after a console's close; the program's end is
// bounded well below that.
constexpr DWORD CloseWaitMs = 4500;

void requestEnd()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { EndSignals::endProgram(); }, Qt::QueuedConnection);
}

// Runs on a thread the system starts for each event.
BOOL WINAPI consoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        requestEnd();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        requestEnd();
        WaitForSingleObject(endDone, CloseWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    endDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(consoleEvent, TRUE);
}

EndSignals::~EndSignals()
{
    // The handle stays open: a handler may still be waiting on it while the process ends.
    if (endDone)
        SetEvent(endDone);
}

void EndSignals::takeSignal() {}
