#include "bench/common/BenchStandIns.h"

#include <QFile>
#include <unistd.h>

BenchStandIns::~BenchStandIns()
{
    emulator.kill();
    service.kill();
    emulator.waitForFinished();
    service.waitForFinished();
}

bool BenchStandIns::start(const QString& bin, const QString& tag,
                          const QStringList& emulatorArguments)
{
    const qint64 pid = getpid();
    address = QStringLiteral("127.%1.%2.%3")
                  .arg((pid >> 16 & 0x7F) | 0x80)
                  .arg(pid >> 8 & 0xFF)
                  .arg(pid & 0xFF);
    name = QStringLiteral("dolphin-emu-%1-%2").arg(tag).arg(pid);
    qputenv("RINGSIDE_EMULATOR_NAMES", name.toLocal8Bit());
    const QString emulatorCopy = directory.filePath(name);
    if (!QFile::copy(bin + "/dolphin-emu", emulatorCopy)) {
        error = QStringLiteral("cannot copy the stand-in emulator");
        return false;
    }

    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(bin + "/ringside-statsd", {"--listen", address, "--log", "/dev/null",
                                             "--http-port", "0", "--database", ":memory:"});
    emulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    emulator.start(emulatorCopy, QStringList{"--scenario", bin + "/../scenarios/demo.scenario"} +
                                     emulatorArguments);
    if (!emulator.waitForReadyRead(20000) || !emulator.readLine().startsWith("ready")) {
        error = QStringLiteral("the stand-in emulator did not start");
        return false;
    }
    return true;
}
