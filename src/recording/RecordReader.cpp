/*
 * Turns a compressed recording back into single frames. The header is read raw through pull(),
 * which hides whether the input is a file or memory; after it, decompressMore() feeds the zstd
 * stream into a plain buffer and next() cuts frames out of that. Opening must succeed before
 * next() is of use, since the decompression context is created only once the header is accepted.
 * An error sets a flag that is not cleared again, so later calls to next() keep answering Broken.
 */
#include "recording/RecordReader.h"

#include "recording/RecordBytes.h"
#include "recording/RecordFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <zstd.h>

namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;
// 8 MiB: the writer's level uses far less; a hostile stream cannot make the reader take more.
constexpr int WindowLogMax = 23;
// Ten bytes: the eight of the magic and two of the version.
constexpr std::size_t FixedHeaderBytes = sizeof RecordingFormat::Magic + 2;

} // namespace

RecordReader::~RecordReader()
{
    if (file)
        std::fclose(file);
    // Freeing a null context is allowed, so a reader whose header was refused, or that was never
    // opened, can be destroyed as well.
    ZSTD_freeDCtx(context);
}

bool RecordReader::open(const std::string& path)
{
    file = RecordFile::open(path, "rb");
    if (!file)
        return refuse(Refusal::Unreadable, "cannot open " + path + ": " + std::strerror(errno));
    return readHeader();
}

bool RecordReader::openBytes(const std::uint8_t* data, std::size_t size)
{
    memory = data;
    memorySize = size;
    return readHeader();
}

// Also marks the reader broken, so that next() after a refused header answers Broken. The false it
// gives back lets callers refuse and return in one statement.
bool RecordReader::refuse(Refusal why, const std::string& text)
{
    refused = why;
    lastError = text;
    broken = true;
    return false;
}

// A short count alone means the end of the input; only ferror() tells a read error from it, and
// that sets `broken` for the caller to check.
std::size_t RecordReader::pull(std::uint8_t* into, std::size_t max)
{
    if (file) {
        const std::size_t got = std::fread(into, 1, max, file);
        if (got < max && std::ferror(file)) {
            broken = true;
            lastError = std::string("cannot read the recording: ") + std::strerror(errno);
        }
        return got;
    }
    const std::size_t got = std::min(max, memorySize - memoryAt);
    if (got > 0)
        std::memcpy(into, memory + memoryAt, got);
    memoryAt += got;
    return got;
}

bool RecordReader::readHeader()
{
    // The fixed part, then the length of the rest (a number of at most ten bytes), then the
    // rest: read a byte at a time where the length is not known yet.
    std::uint8_t fixed[FixedHeaderBytes];
    const std::size_t got = pull(fixed, sizeof fixed);
    if (broken)
        return refuse(Refusal::Unreadable, lastError);
    // Compares only the bytes that came, so a cut recording is told from a foreign file: five
    // bytes that match the magic's start end as HeaderCut, five others as NotRecording.
    const std::size_t compared = std::min(got, sizeof RecordingFormat::Magic);
    if (got == 0)
        return refuse(Refusal::NotRecording, "the file is empty: not a Ringside recording");
    if (std::memcmp(fixed, RecordingFormat::Magic, compared) != 0)
        return refuse(Refusal::NotRecording, "not a Ringside recording");
    if (got < sizeof fixed)
        return refuse(Refusal::HeaderCut, "the recording is cut short inside its header");
    // Low byte first: 0x01 0x00 is version 1. The version is judged before the bytes after it are
    // interpreted, because a later format may lay them out differently.
    version = fixed[8] | (fixed[9] << 8);
    if (version > RecordingFormat::Version)
        return refuse(Refusal::LaterVersion,
                      "the recording has format version " + std::to_string(version) +
                          ", made by a later Ringside; this one reads up to version " +
                          std::to_string(RecordingFormat::Version));
    if (version == 0)
        return refuse(Refusal::HeaderBroken, "the recording's header is damaged (version 0)");

    // Seven bits a byte, lowest first: 0x96 0x01 gives 22 + (1 << 7) = 150. A third byte (shift
    // 14) that still has its top bit set is refused, which also keeps the shift small;
    // MaxHeaderBytes needs only two bytes.
    std::uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
        std::uint8_t next;
        if (pull(&next, 1) != 1)
            return refuse(Refusal::HeaderCut, "the recording is cut short inside its header");
        length |= std::uint64_t(next & 0x7F) << shift;
        if ((next & 0x80) == 0)
            break;
        if (shift >= 14)
            return refuse(Refusal::HeaderBroken, "the recording's header is damaged");
    }
    // Must come before the vector below is sized, since the length is taken from the input.
    if (length > RecordingFormat::MaxHeaderBytes)
        return refuse(Refusal::HeaderBroken, "the recording's header is damaged (too long)");
    std::vector<std::uint8_t> fields(length);
    if (pull(fields.data(), fields.size()) != fields.size())
        return refuse(Refusal::HeaderCut, "the recording is cut short inside its header");
    RecordIn in(fields.data(), fields.size());
    // The limit equals the length RecordWriter::open cuts the text to; a longer one makes the
    // header count as damaged.
    program = in.text(64);
    startMs = in.signedNumber();
    // A later minor addition to the header may follow; it is skipped.
    if (in.failed())
        return refuse(Refusal::HeaderBroken, "the recording's header is damaged");

    context = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, WindowLogMax);
    return true;
}

RecordReader::Status RecordReader::fail(const std::string& text)
{
    broken = true;
    lastError = text;
    return Status::Broken;
}

// One step: at most one chunk of input is fetched and one buffer of output added. True does not
// promise a whole frame, so next() parses again after each step.
bool RecordReader::decompressMore()
{
    if (compressedAt == compressed.size()) {
        if (inputEnded)
            return false;
        // A new chunk is fetched only when zstd has taken the whole last one, so no compressed
        // byte is overwritten unread. The second resize cuts the buffer to what really came.
        compressed.resize(ChunkBytes);
        compressed.resize(pull(compressed.data(), ChunkBytes));
        compressedAt = 0;
        if (compressed.empty()) {
            inputEnded = true;
            return false;
        }
    }
    // Drop what the frames already took before the buffer grows.
    if (plainAt > 0 && plainAt >= plain.size() / 2) {
        // Waiting until half is used keeps the moving cheap: with 1000 bytes held, nothing moves
        // at plainAt 400, while at 600 the last 400 move to the front.
        plain.erase(plain.begin(), plain.begin() + std::ptrdiff_t(plainAt));
        plainAt = 0;
    }
    const std::size_t before = plain.size();
    plain.resize(before + ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{compressed.data(), compressed.size(), compressedAt};
    ZSTD_outBuffer out{plain.data() + before, plain.size() - before, 0};
    const std::size_t hint = ZSTD_decompressStream(context, &out, &in);
    compressedAt = in.pos;
    plain.resize(before + out.pos);
    if (ZSTD_isError(hint)) {
        fail("the recording is damaged after frame " + std::to_string(frames) + " (" +
             ZSTD_getErrorName(hint) + ")");
        return false;
    }
    // Zero means a zstd frame was decoded to its end and given out entirely; next() needs this to
    // tell a closed stream from a cut one.
    streamComplete = hint == 0;
    return true;
}

RecordReader::Status RecordReader::next()
{
    using RecordingFormat::Frame;
    if (broken)
        return Status::Broken;
    for (;;) {
        // Made anew in each round, because decompressMore() may move or reallocate `plain`.
        // plainAt advances only past a whole frame, so an incomplete one is parsed again from its
        // first byte.
        RecordIn in(plain.data() + plainAt, plain.size() - plainAt);
        const std::uint8_t kind = in.byte();
        const std::uint64_t size = in.number();
        if (!in.failed()) {
            // Kind and size are checked before the payload is waited for; otherwise a damaged size
            // would have the loop gather data without a useful bound.
            if (kind < std::uint8_t(Frame::Attach) || kind > std::uint8_t(Frame::End))
                return fail("the recording is damaged after frame " + std::to_string(frames) +
                            " (unknown frame kind " + std::to_string(kind) + ")");
            if (size > RecordingFormat::MaxFrameBytes)
                return fail("the recording is damaged after frame " + std::to_string(frames) +
                            " (a frame of " + std::to_string(size) + " bytes)");
            // Null only means that the payload is not all there yet, and the loop goes on to
            // decompress more. An empty payload passes at once, as raw(0) gives a valid position.
            if (const std::uint8_t* bytes = in.raw(std::size_t(size))) {
                frameKind = Frame(kind);
                // Copied, so that payload() stays valid while `plain` changes; the next frame
                // replaces it.
                framePayload.assign(bytes, bytes + size);
                // What is left lies behind this frame: with 100 bytes held and 40 left, the next
                // one starts at 60.
                plainAt = plain.size() - in.left();
                ++frames;
                // Tells of the latest frame only: a frame that follows an End frame clears it
                // again.
                ended = frameKind == Frame::End;
                return Status::Frame;
            }
        } else if (plain.size() - plainAt > 10 + 1) {
            // A frame head is at most eleven bytes: a longer one that does not end is broken.
            return fail("the recording is damaged after frame " + std::to_string(frames));
        }
        if (!decompressMore()) {
            if (broken)
                return Status::Broken;
            // Finished needs all three: End came last, no bytes of a further frame remain, and the
            // zstd stream was closed. A file whose writer died after a flush gives its frames and
            // then Truncated.
            const bool clean = ended && plainAt == plain.size() && streamComplete;
            return clean ? Status::Finished : Status::Truncated;
        }
    }
}
