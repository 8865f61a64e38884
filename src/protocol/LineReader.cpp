/*
 * Scans the buffer from `start`, which moves past each finished line; consumed bytes are removed
 * only once no full line is left.
 */
#include "protocol/LineReader.h"

LineReader::Result LineReader::next(QByteArray* line)
{
    for (;;) {
        const int end = buffer.indexOf('\n', start);
        if (skipping) {
            if (end < 0) {
                // clear() also resets `skipping`, so it is set again until the line feed comes.
                clear();
                skipping = true;
                return Result::NeedMore;
            }
            start = end + 1;
            skipping = false;
            continue;
        }
        if (end < 0) {
            // Reported before the line feed arrives: with a limit of 4096, a 4097th pending byte
            // drops the line, and its rest is then skipped without a second report.
            if (buffer.size() - start > maxLength) {
                clear();
                skipping = true;
                return Result::Overlong;
            }
            // Keep only the unfinished line.
            buffer.remove(0, start);
            start = 0;
            return Result::NeedMore;
        }
        const int length = end - start;
        const int from = start;
        start = end + 1;
        if (length > maxLength)
            return Result::Overlong;
        *line = buffer.mid(from, length);
        return Result::Line;
    }
}

void LineReader::clear()
{
    buffer.clear();
    start = 0;
    skipping = false;
}
