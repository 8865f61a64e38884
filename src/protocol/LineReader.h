#pragma once

#include <QByteArray>

// Cuts a byte stream into lines ended by a line feed, whatever the sizes of the pieces
// it arrives in. A line that grows past the limit is dropped whole, up to and including
// its line feed, so that a peer that never ends its line cannot make memory grow.
class LineReader
{
public:
    static constexpr int MaxLineLength = 4096;

    enum class Result
    {
        Line,     // a complete line, without its line feed
        Overlong, // a line longer than the limit was dropped (reported once per line)
        NeedMore, // no complete line is waiting
    };

    explicit LineReader(int maxLineLength = MaxLineLength) : maxLength(maxLineLength) {}

    void append(const QByteArray& bytes) { buffer.append(bytes); }
    Result next(QByteArray* line);
    void clear();

    // Bytes kept for a line that is not yet complete.
    int pending() const { return buffer.size() - start; }

private:
    int maxLength;
    QByteArray buffer;
    int start = 0;
    bool skipping = false; // inside an overlong line, waiting for its line feed
};
