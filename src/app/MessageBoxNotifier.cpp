#include "app/MessageBoxNotifier.h"

#include <QMessageBox>
#include <QString>
#include <cstdlib>

void MessageBoxNotifier::showError(const char* text)
{
    QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(text),
                          QMessageBox::Close);
}

void MessageBoxNotifier::exitProcess(int code)
{
    std::exit(code);
}
