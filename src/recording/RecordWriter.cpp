/*
 * Builds a recording file from an uncompressed header and one zstd stream of frames. frame() only
 * gathers bytes in `pending`; flush(), sync() and close() push them through compress() and
 * writeOut() into the file. The stream stays open across flushes and renames, and close() ends it.
 * Methods without a result leave their failure in lastError, and without an open file they do
 * nothing.
 */
#include "recording/RecordWriter.h"

#include "recording/RecordBytes.h"
#include "recording/RecordFile.h"

#include <cerrno>
#include <cstring>
#include <zstd.h>

namespace {

// Level 1, zstd's fastest regular level: the changes of a tick are a few hundred bytes, and
// level 3 made the demo series' recording only a few per cent smaller.
constexpr int CompressionLevel = 1;

} // namespace

RecordWriter::~RecordWriter()
{
    close();
}

bool RecordWriter::open(const std::string& path, const std::string& programVersion,
                        std::int64_t startUtcMs)
{
    // Finishes a recording still open. Its error is cleared on the next line, so a caller that
    // wants it must call close() and read error() first.
    close();
    lastError.clear();
    // "x": never overwrite a recording that is there already.
    file = RecordFile::create(path);
    if (!file) {
        lastError = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    filePath = path;
    written = 0;
    context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, CompressionLevel);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);

    RecordOut header;
    // The header stays outside the zstd stream, so a reader can check magic and version before it
    // decompresses anything.
    header.raw(RecordingFormat::Magic, sizeof RecordingFormat::Magic);
    header.byte(std::uint8_t(RecordingFormat::Version & 0xFF));
    header.byte(std::uint8_t(RecordingFormat::Version >> 8));
    RecordOut fields;
    // The reader refuses a longer text as a damaged header, so the cut here and its limit must
    // change together.
    fields.text(programVersion.substr(0, 64));
    fields.signedNumber(startUtcMs);
    header.number(fields.bytes.size());
    header.raw(fields.bytes.data(), fields.bytes.size());
    // The flush hands the header to the system at once. After a failure the parts are released by
    // hand, because close() would still write a stream end into the file.
    if (!writeOut(header.bytes.data(), header.bytes.size()) || std::fflush(file) != 0) {
        lastError = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(file);
        file = nullptr;
        ZSTD_freeCCtx(context);
        context = nullptr;
        return false;
    }
    return true;
}

bool RecordWriter::rename(const std::string& path)
{
    if (!file)
        return false;
    // Windows cannot rename an open file: close it, rename, open it again to append.
    std::fflush(file);
    // Only the file is closed: `pending` and the compression context stay as they are, so the
    // stream goes on after the reopening where it stopped.
    std::fclose(file);
    const bool renamed = RecordFile::rename(filePath, path);
    if (renamed)
        filePath = path;
    // After a failed rename filePath still holds the old name, so the recording continues there
    // although the result is false.
    file = RecordFile::open(filePath, "ab");
    if (!file)
        lastError = "cannot open " + filePath + " again: " + std::strerror(errno);
    return renamed && file;
}

void RecordWriter::frame(RecordingFormat::Frame kind, const std::vector<std::uint8_t>& payload)
{
    frame(kind, payload.data(), payload.size(), nullptr, 0);
}

void RecordWriter::frame(RecordingFormat::Frame kind, const std::uint8_t* head,
                         std::size_t headSize, const std::uint8_t* items, std::size_t itemsSize)
{
    if (!file)
        return;
    // One byte for the kind and up to ten for the length. A head of 5 bytes with 295 of items
    // gives 300, written as 0xAC 0x02, so startSize is 3.
    std::uint8_t start[11];
    start[0] = std::uint8_t(kind);
    const std::size_t startSize = 1 + RecordOut::encodeNumber(headSize + itemsSize, start + 1);
    pending.insert(pending.end(), start, start + startSize);
    if (headSize > 0)
        pending.insert(pending.end(), head, head + headSize);
    if (itemsSize > 0)
        pending.insert(pending.end(), items, items + itemsSize);
}

void RecordWriter::flush()
{
    if (!file)
        return;
    compress(false);
    std::fflush(file);
}

void RecordWriter::sync()
{
    if (!file)
        return;
    // Compression comes first, as the disk sync covers only what was already written to the file.
    compress(false);
    if (!RecordFile::sync(file) && lastError.empty())
        lastError = "cannot write " + filePath + " to the disk: " + std::strerror(errno);
}

void RecordWriter::close()
{
    if (!file)
        return;
    // Ends the stream even with nothing pending. No End frame is added here: the caller adds it
    // before, or the reader reports the recording as Truncated.
    compress(true);
    if (!RecordFile::sync(file) && lastError.empty())
        lastError = "cannot write " + filePath + " to the disk: " + std::strerror(errno);
    std::fclose(file);
    file = nullptr;
    ZSTD_freeCCtx(context);
    context = nullptr;
}

void RecordWriter::compress(bool endFrame)
{
    ZSTD_inBuffer in{pending.data(), pending.size(), 0};
    output.resize(ZSTD_CStreamOutSize());
    // A flush makes all bytes so far decodable and keeps the stream open; an end also closes the
    // zstd frame, which the reader sees as a complete stream.
    const ZSTD_EndDirective directive = endFrame ? ZSTD_e_end : ZSTD_e_flush;
    for (;;) {
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        // The result is what zstd still holds back. When the output buffer was too small it is
        // above zero, and another round with the emptied buffer fetches the rest.
        const std::size_t left = ZSTD_compressStream2(context, &out, &in, directive);
        if (ZSTD_isError(left)) {
            lastError = std::string("compression failed: ") + ZSTD_getErrorName(left);
            break;
        }
        writeOut(output.data(), out.pos);
        if (left == 0 && in.pos == in.size)
            break;
    }
    // Emptied after an error too, so the same frames are not compressed twice.
    pending.clear();
}

bool RecordWriter::writeOut(const void* data, std::size_t size)
{
    if (size == 0)
        return true;
    const bool whole = std::fwrite(data, 1, size, file) == size;
    written += size;
    // Keeps the first error, which is nearest to the cause; later failures often only follow from
    // it.
    if (!whole && lastError.empty())
        lastError = "cannot write " + filePath + ": " + std::strerror(errno);
    return whole;
}
