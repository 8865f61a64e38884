#pragma once

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <unistd.h>

// A throwaway PostgreSQL cluster from Debian's postgresql package in a temporary folder,
// listening on a free port of 127.0.0.1 with trust authentication. PostgreSQL refuses to
// run as root: as root the cluster runs as the user nobody. `why()` says what is missing
// when it cannot start, for the test's skip message.
class PostgresCluster
{
public:
    ~PostgresCluster()
    {
        if (running)
            run("pg_ctl", {"-D", dataDir(), "-m", "immediate", "stop"});
    }

    bool start()
    {
        const QStringList versions =
            QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& version : versions) {
            if (QFile::exists("/usr/lib/postgresql/" + version + "/bin/initdb"))
                binDir = "/usr/lib/postgresql/" + version + "/bin/";
        }
        if (binDir.isEmpty())
            return fail("initdb not found under /usr/lib/postgresql (install postgresql)");
        if (!dir.isValid())
            return fail("no temporary folder");
        if (::geteuid() == 0) {
            if (QProcess::execute("id", {"nobody"}) != 0)
                return fail("running as root and there is no user nobody to run PostgreSQL");
            if (::chown(qPrintable(dir.path()), 65534, 65534) != 0)
                return fail("cannot hand the folder to nobody");
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        if (!run("initdb",
                 {"-D", dataDir(), "-U", "ringside", "--auth=trust", "-E", "UTF8", "--no-sync"}))
            return fail("initdb failed: " + output);
        return resume();
    }

    // Stops the server as an administrator's restart does (fast: clients are cut off).
    bool pause()
    {
        running = !run("pg_ctl", {"-D", dataDir(), "-w", "-m", "fast", "stop"});
        return !running;
    }

    // Starts the stopped server again on the same port.
    bool resume()
    {
        if (!run("pg_ctl",
                 {"-D", dataDir(), "-w", "-l", dir.filePath("server.log"), "-o",
                  QStringLiteral("-k %1 -h 127.0.0.1 -p %2 -c fsync=off").arg(dir.path()).arg(port),
                  "start"}))
            return fail("pg_ctl start failed: " + output);
        running = true;
        return true;
    }

    // A fresh database in the cluster and its address for --database.
    QString createDatabase(const QString& name)
    {
        if (!run("createdb",
                 {"-h", "127.0.0.1", "-p", QString::number(port), "-U", "ringside", name}))
            return QString();
        return QStringLiteral("postgresql://ringside@127.0.0.1:%1/%2").arg(port).arg(name);
    }

    // Runs one statement in the database `name`; false when psql failed.
    bool sql(const QString& name, const QString& statement)
    {
        return run("psql", {"-h", "127.0.0.1", "-p", QString::number(port), "-U", "ringside", "-d",
                            name, "-v", "ON_ERROR_STOP=1", "-c", statement});
    }

    // The first column of the first row of a query in the database `name`, as text; empty
    // when psql failed or there is no row.
    QString value(const QString& name, const QString& statement)
    {
        if (!run("psql", {"-h", "127.0.0.1", "-p", QString::number(port), "-U", "ringside", "-d",
                          name, "-v", "ON_ERROR_STOP=1", "-At", "-c", statement}))
            return QString();
        return output.section('\n', 0, 0).trimmed();
    }

    QString why() const { return reason; }
    bool isRunning() const { return running; }

private:
    QString dataDir() const { return dir.filePath("data"); }

    bool fail(const QString& what)
    {
        reason = what.trimmed();
        return false;
    }

    bool run(const QString& tool, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(dir.path());
        if (::geteuid() == 0) {
            process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 binDir + tool} +
                                         arguments);
        } else {
            process.start(binDir + tool, arguments);
        }
        const bool ok = process.waitForFinished(60000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        output = QString::fromLocal8Bit(process.readAll());
        return ok;
    }

    QTemporaryDir dir;
    QString binDir;
    QString reason;
    QString output;
    quint16 port = 0;
    bool running = false;
};
