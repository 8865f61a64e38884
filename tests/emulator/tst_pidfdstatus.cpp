// What a pidfd says about its process: the answers of poll() as the kernel may give them,
// and real pidfds of a child that runs and then ends.
#include "emulator/PidfdStatus.h"

#include <QtTest>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One answer of poll(): its result, errno when it fails, revents when it succeeds.
struct PollAnswer
{
    int result;
    int error;
    short revents;
};

QVector<PollAnswer> answers;
int calls = 0;
bool wellFormed = true; // every call asked one pidfd for POLLIN without waiting

int scriptedPoll(pollfd* fds, nfds_t count, int timeout)
{
    wellFormed =
        wellFormed && count == 1 && timeout == 0 && fds[0].fd == 7 && fds[0].events == POLLIN;
    if (calls >= answers.size()) {
        ++calls;
        errno = EBADF;
        return -1;
    }
    const PollAnswer answer = answers[calls++];
    if (answer.result < 0)
        errno = answer.error;
    else
        fds[0].revents = answer.revents;
    return answer.result;
}

int pidfdOf(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

Q_DECLARE_METATYPE(PidfdStatus::State)

class TestPidfdStatus : public QObject
{
    Q_OBJECT

private slots:
    void answers_data()
    {
        using State = PidfdStatus::State;
        QTest::addColumn<QVector<int>>("script"); // result, errno, revents per call
        QTest::addColumn<PidfdStatus::State>("state");
        QTest::addColumn<int>("pollCalls");

        QTest::newRow("not readable") << QVector<int>{0, 0, 0} << State::Running << 1;
        QTest::newRow("readable") << QVector<int>{1, 0, POLLIN} << State::Ended << 1;
        QTest::newRow("readable and hung up, once reaped")
            << QVector<int>{1, 0, POLLIN | POLLHUP} << State::Ended << 1;
        QTest::newRow("interrupted, then not readable")
            << QVector<int>{-1, EINTR, 0, 0, 0, 0} << State::Running << 2;
        QTest::newRow("interrupted twice, then readable")
            << QVector<int>{-1, EINTR, 0, -1, EINTR, 0, 1, 0, POLLIN} << State::Ended << 3;
        QTest::newRow("out of memory") << QVector<int>{-1, ENOMEM, 0} << State::Unknown << 1;
        QTest::newRow("not a descriptor") << QVector<int>{1, 0, POLLNVAL} << State::Unknown << 1;
        QTest::newRow("an error without readable")
            << QVector<int>{1, 0, POLLERR} << State::Unknown << 1;
    }

    void answers()
    {
        QFETCH(QVector<int>, script);
        QFETCH(PidfdStatus::State, state);
        QFETCH(int, pollCalls);

        ::answers.clear();
        for (int k = 0; k + 2 < script.size(); k += 3)
            ::answers.append({script[k], script[k + 1], short(script[k + 2])});
        calls = 0;
        wellFormed = true;
        QCOMPARE(PidfdStatus::of(7, scriptedPoll), state);
        QCOMPARE(calls, pollCalls);
        QVERIFY(wellFormed);
    }

    void realPidfds()
    {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            pause();
            _exit(0);
        }
        const int pidfd = pidfdOf(child);
        QVERIFY(pidfd >= 0);
        QCOMPARE(PidfdStatus::of(pidfd), PidfdStatus::State::Running);

        kill(child, SIGKILL);
        // Ended from the moment it has died, before and after it is reaped.
        QTRY_COMPARE(PidfdStatus::of(pidfd), PidfdStatus::State::Ended);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QCOMPARE(PidfdStatus::of(pidfd), PidfdStatus::State::Ended);
        close(pidfd);

        // A descriptor that is not open tells nothing.
        QCOMPARE(PidfdStatus::of(pidfd), PidfdStatus::State::Unknown);
    }
};

QTEST_APPLESS_MAIN(TestPidfdStatus)
#include "tst_pidfdstatus.moc"
