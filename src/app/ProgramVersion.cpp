// Every program of the project answers --version with the project's version. Linked into each
// executable as an object file, so that it runs whenever the program builds its application
// object, without a line in each main.
#include <QCoreApplication>

namespace {

void setProgramVersion()
{
    QCoreApplication::setApplicationVersion(QStringLiteral(RINGSIDE_VERSION));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(setProgramVersion)
