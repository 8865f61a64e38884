#pragma once

#include <QLocale>
#include <QString>

// While it lives, the process runs in German (de_DE.UTF-8, on Windows German_Germany.1252):
// a comma before the decimals in the C library's number formatting and in Qt's default
// locale. When a Linux system has no such locale it is compiled once with localedef into the
// build tree (LOCPATH points there).
class CommaDecimalLocale
{
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // Empty when the locale is in force; otherwise why it is not.
    QString error() const { return why; }

private:
    QLocale previous;
    QString why;
};
