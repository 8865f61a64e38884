#pragma once

#include "protocol/LineReader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Finds the service's messages in its byte stream. The id message is the line "id" followed
// by one complete line, the id, taken up to its first NUL byte. TCP keeps no message
// boundaries, so lines are collected across arrivals, wherever the cuts fall. A service that
// lets a setup continue its series after a reconnect announces it after the id with the line
// "resume" and a token, kept here. Any other line is ignored; an overlong line is dropped and
// cancels an "id" or "resume" line before it.
//
// After the stream's first id the service may also send commands for a setup that allows
// them: "names" and the four names of ports 1 to 4, one line each, or "newSeries" alone. The
// four lines after "names" are names whatever they hold (a player may be called "id"), so a
// command is read with its arity. Before the first id they are lines like any other.
class IdMessageReader
{
public:
    // The most bytes of one name in a names command.
    static constexpr int MaxNameBytes = 256;

    struct Message
    {
        enum class Kind
        {
            Id,        // `id` holds it
            Names,     // `names` holds the four names, ports 1 to 4
            NewSeries, // start a new series, as Reset does
            BadNames,  // a names command with a line that is no name; `error` says which
        };
        Kind kind = Kind::Id;
        QByteArray id;
        QStringList names;
        QString error;
    };

    void append(const QByteArray& bytes) { lines.append(bytes); }
    // The next message that the bytes so far hold, or false when no further one is complete.
    bool next(Message* message);
    // The next id, skipping the commands: false when no further id is complete.
    bool next(QByteArray* id);
    // Forgets everything received: a new connection starts a new stream.
    void clear();
    // The token the service announced on this stream, empty when none.
    QByteArray resumeToken() const { return token; }

private:
    LineReader lines;
    bool idLineSeen = false;     // the last complete line was "id": the next one is the id
    bool resumeLineSeen = false; // the last complete line was "resume": the token follows
    bool idOnStream = false;     // an id has come on this stream: commands count from now on
    int namesPending = 0;        // lines of a names command still to come
    QByteArrayList nameLines;    // the lines of that command so far
    bool overlongName = false;   // one of them was too long to keep
    QByteArray token;
};
