#pragma once

#include "protocol/LineReader.h"

#include <QByteArray>
#include <QByteArrayList>

// One message of the client's stream: a command line and that command's argument lines.
struct Message
{
    QByteArray command;
    QByteArrayList arguments;
};

// Frames the client's byte stream into messages: a command line decides how many argument
// lines follow ("name" 2, "update" 3, "newRound" 0, "reset" 0, "scores" 1, and "resume" 1,
// a setup's offer to continue its series after a reconnect). There is no
// way to resynchronise after an unknown command or an overlong line, so both end the
// stream: the caller closes the connection.
class MessageParser
{
public:
    enum class Result
    {
        Message,        // *message holds the next complete message
        NeedMore,       // the next message is not complete yet
        UnknownCommand, // message->command holds the line that is no command
        LineTooLong,    // a line grew past LineReader::MaxLineLength bytes
    };

    void append(const QByteArray& bytes) { lines.append(bytes); }
    Result next(Message* message);

    // Argument lines that follow `command`, or -1 for an unknown command.
    static int argumentCount(const QByteArray& command);

private:
    LineReader lines;
    Message current;
    int wanted = -1; // argument lines of the current message; -1 while awaiting a command
};
