#pragma once

#include "protocol/LineReader.h"

#include <QByteArray>

// Finds the id messages in the service's byte stream: the line "id" followed by one complete
// line, the id, taken up to its first NUL byte. TCP keeps no message boundaries, so lines
// are collected across arrivals, wherever the cuts fall. A service that lets a setup continue
// its series after a reconnect announces it after the id with the line "resume" and a
// token, kept here. Any other line is ignored; an overlong line is dropped and cancels an
// "id" or "resume" line before it.
class IdMessageReader
{
public:
    void append(const QByteArray& bytes) { lines.append(bytes); }
    // The next id that the bytes so far hold, or false when no further id is complete.
    bool next(QByteArray* id);
    // Forgets everything received: a new connection starts a new stream.
    void clear();
    // The token the service announced on this stream, empty when none.
    QByteArray resumeToken() const { return token; }

private:
    LineReader lines;
    bool idLineSeen = false;     // the last complete line was "id": the next one is the id
    bool resumeLineSeen = false; // the last complete line was "resume": the token follows
    QByteArray token;
};
