#pragma once

#include <QString>

// The folder of the running executable, also before the application object exists (when
// QCoreApplication::applicationDirPath cannot tell); empty when the system does not say.
QString executableFolder();
