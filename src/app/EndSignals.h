#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the program as closing its window does when the system or the user asks for its end
// another way: SIGTERM, SIGINT and SIGHUP on Linux (a logout, a service manager's stop, Ctrl-C
// or a closed terminal); on Windows Ctrl-C, Ctrl-Break and the close of the console it was
// started from. The windows are closed, the event loop ends and the application's aboutToQuit
// does the rest, in the same order as after a click on the window's close button.
//
// One implementation per platform. On Linux the handler only writes to a socket pair whose
// other end a QSocketNotifier watches, so that the work runs on the GUI thread, in the event
// loop; on Windows the system calls the console handler on a thread of its own, which hands
// the request to the GUI thread and, for a console that closes, waits until this object is
// destroyed (the program's end is done) before the system ends the process.
class EndSignals : public QObject
{
    Q_OBJECT

public:
    // The application object must exist. One at a time.
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

    // Closes every window and ends the event loop; what a signal does.
    static void endProgram();

private:
    void takeSignal();

    QSocketNotifier* notifier = nullptr;
};
