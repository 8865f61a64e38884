#include "app/PlatformDefaults.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

void setUnlessSet(const char* name, const QByteArray& value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

} // namespace

void setPlatformDefaults()
{
    setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    setUnlessSet("QT_NO_GLIB", "1");
}
