/*
 * Turns lines into messages with `wanted` as its state: -1 reads a command line, any other value
 * is the number of argument lines to collect in `current`, which keeps a partial message across
 * calls.
 */
#include "protocol/MessageParser.h"

#include <utility>

int MessageParser::argumentCount(const QByteArray& command)
{
    if (command == "name")
        return 2;
    if (command == "update")
        return 3;
    if (command == "newRound" || command == "reset")
        return 0;
    if (command == "scores" || command == "resume")
        return 1;
    return -1;
}

MessageParser::Result MessageParser::next(Message* message)
{
    QByteArray line;
    for (;;) {
        // Tested before a line is read, so a message goes out as soon as its last line is in:
        // "reset" sets `wanted` to 0 and returns without waiting for further bytes.
        if (wanted >= 0 && current.arguments.size() == wanted) {
            // Moved, not copied: the next message starts from empty lists.
            std::swap(*message, current);
            current.command.clear();
            current.arguments.clear();
            wanted = -1;
            return Result::Message;
        }
        switch (lines.next(&line)) {
        case LineReader::Result::NeedMore:
            return Result::NeedMore;
        case LineReader::Result::Overlong:
            return Result::LineTooLong;
        case LineReader::Result::Line:
            break;
        }
        // An argument is taken as it stands, even when it reads "reset".
        if (wanted >= 0) {
            current.arguments.append(line);
            continue;
        }
        wanted = argumentCount(line);
        if (wanted < 0) {
            message->command = line;
            message->arguments.clear();
            return Result::UnknownCommand;
        }
        current.command = line;
    }
}
