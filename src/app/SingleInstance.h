#pragma once

#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

// One Ringside at a time per user and machine. The first start takes a lock file in a folder
// of the user's own and listens on a local socket that only this user may reach; a later start
// finds the lock taken, asks the running program through the socket to bring its window to
// the front, and ends. A lock left by a program that was killed is found stale (its process is
// gone) and taken over; two starts at the same moment cannot both take it.
//
// The socket takes one request per connection, the line "show", bounded in size and time, and
// answers "shown" once the window is up; anything else ends the connection unanswered.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The most a request may take, in bytes and in time.
    static constexpr int MaxRequestBytes = 16;
    static constexpr int RequestTimeoutMs = 2000;
    // Connections served at once; more are closed unanswered.
    static constexpr int MaxConnections = 8;

    // The lock and the socket live in `folder` (instanceFolder() for the program).
    explicit SingleInstance(const QString& folder = instanceFolder());
    ~SingleInstance() override;

    // Takes the lock: true when this process is the one Ringside. Needs no application object.
    bool claim();
    // The running program's process id as its lock says, or 0.
    qint64 runningProcessId() const;

    // The first start, once its window exists: listens for the later starts' requests, each of
    // which brings `window` to the front (restored if minimised). False when it cannot.
    bool listen(QWidget* window);

    // A later start: asks the running program to show its window, trying for up to
    // `timeoutMs` while that program may still be starting; true once it answered.
    bool askToShow(int timeoutMs);

    // A folder of this user's only: the runtime folder on Linux, the user's temporary folder
    // on Windows.
    static QString instanceFolder();

private:
    void acceptConnections();
    void readRequest(QLocalSocket* socket);
    void bringToFront();
    // The local socket's name for `folder`.
    static QString serverName(const QString& folder);
    // Lets the running program take the foreground from this start (Windows allows that only
    // to the program the user started last).
    static void allowForeground(qint64 processId);

    QString folder;
    QLockFile lock;
    QLocalServer* server = nullptr;
    QPointer<QWidget> window;
    int serving = 0;
};
