/*
 * Runs the command line client as a child process and splits its output into answers, and
 * separately waits for the fixed query port by trying to listen on it. A failed run yields a list
 * with one entry in parentheses, so a comparison with the expected answers shows the reason.
 */
#include "tests/app/QueryTool.h"

#include "tests/app/ChildProcess.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

QStringList askQuery(quint16 port, const QStringList& tokens)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    ChildProcess query;
    query.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&query, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    query.start(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/ringside-query",
                QStringList{"--port", QString::number(port)} + tokens);
    if (!finished.wait(20000)) {
        query.kill();
        query.waitForFinished();
        return {QStringLiteral("(ringside-query did not finish)")};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {QStringLiteral("(ringside-query failed with %1)").arg(query.exitCode())};
    QString output = QString::fromUtf8(query.readAllStandardOutput());
    // Only the final line break is dropped, so an empty last answer still counts: "a\n\n" gives
    // "a" and "".
    if (output.endsWith('\n'))
        output.chop(1);
    return output.split('\n');
}

bool waitUntilQueryPortIsFree()
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QTcpServer probe;
        // The probe closes as it goes out of scope, which releases the port before the caller goes
        // on.
        if (probe.listen(QHostAddress::Any, 4667))
            return true;
        QTest::qWait(200);
    }
    return false;
}
