#pragma once

#include "LineReader.h"

#include <QByteArray>

// Finds the id messages in the service's byte stream: the line "id" followed by one complete
// line, the id, taken up to its first NUL byte. TCP keeps no message boundaries, so lines
// are collected across arrivals, wherever the cuts fall. Any other line is ignored; an
// overlong line is dropped and cancels an "id" line before it.
class IdMessageReader
{
public:
    void append(const QByteArray& bytes) { lines.append(bytes); }
    // The next id that the bytes so far hold, or false when no further id is complete.
    bool next(QByteArray* id);
    // Forgets everything received: a new connection starts a new stream.
    void clear();

private:
    LineReader lines;
    bool idLineSeen = false; // the last complete line was "id": the next one is the id
};
