/*
 * Passes one connection's bytes between the socket and the HTTP server and scans each request's
 * head on the way. read() refills a 4096-byte buffer when it is empty, hands bytes out of it and
 * runs them through track(), which counts them and notes the method and any Range header. A broken
 * bound goes to refuse(), which answers on the socket itself; from then on read() fails and
 * write() drops what it is given. beginRequest() must come before each request, as it sets the
 * deadline and clears the counters.
 */
#include "statsd/web/RequestStream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Waits for `events` on the socket; false when the time passed or the socket failed.
bool waitFor(int socket, short events, std::chrono::milliseconds timeout)
{
    pollfd fd{socket, events, 0};
    // A negative timeout would make poll wait forever, hence the floor of 0.
    const int ready =
        ::poll(&fd, 1, int(std::max<std::chrono::milliseconds::rep>(0, timeout.count())));
    return ready > 0 && (fd.revents & events);
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

} // namespace

RequestStream::RequestStream(int socket, std::chrono::milliseconds readTimeout,
                             std::chrono::milliseconds writeTimeout)
    : sock(socket), readTimeout(readTimeout), writeTimeout(writeTimeout)
{}

// Bytes already in the buffer stay, as they may belong to this request. The refusal stays too: a
// refused connection takes no further request.
void RequestStream::beginRequest(std::chrono::milliseconds limit)
{
    deadline = std::chrono::steady_clock::now() + limit;
    inHead = true;
    firstLine = true;
    headBytes = 0;
    headLines = 0;
    lineLength = 0;
    method.clear();
    lineStart.clear();
    rangeLine = false;
    rangeCommas = 0;
    rangeCount = 0;
}

bool RequestStream::mustClose() const
{
    return method != "GET" && method != "HEAD";
}

bool RequestStream::is_readable() const
{
    // Buffered bytes have left the kernel, so poll alone would miss them.
    return bufferStart < bufferEnd || waitFor(sock, POLLIN, readTimeout);
}

bool RequestStream::is_writable() const
{
    if (refusal || !waitFor(sock, POLLOUT, writeTimeout))
        return false;
    // A page that went away is seen at once, not after a write fails: its place frees.
    char byte;
    // Only 0 means the peer closed its side; -1 is the usual case of nothing to read.
    const ssize_t peeked = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked != 0;
}

ssize_t RequestStream::read(char* ptr, size_t size)
{
    if (refusal)
        return -1;
    if (bufferStart == bufferEnd) {
        // Rounded up, so that a last 0.4 ms counts as 1 and not as a deadline already passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With 3000 ms left and a read timeout of 5000 the deadline ends the wait, and an
        // unfinished head gets the 408; with 8000 left the read just fails.
        const bool deadlineFirst = left <= readTimeout;
        if (left.count() <= 0 || !waitFor(sock, POLLIN, std::min(left, readTimeout))) {
            if (deadlineFirst && inHead)
                refuse(408, "Request Timeout");
            return -1;
        }
        const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0)
            return got;
        bufferStart = 0;
        bufferEnd = size_t(got);
    }
    const size_t count = std::min(size, bufferEnd - bufferStart);
    std::memcpy(ptr, buffer + bufferStart, count);
    bufferStart += count;
    if (inHead)
        track(ptr, count);
    return refusal ? -1 : ssize_t(count);
}

void RequestStream::track(const char* bytes, size_t size)
{
    for (size_t i = 0; i < size && inHead; ++i) {
        const char c = bytes[i];
        if (++headBytes > MaxHeadBytes) {
            refuse(431, "Request Header Fields Too Large");
            return;
        }
        if (c == '\n') {
            // A lone CR was not counted, so "\r\n" has length 0.
            if (lineLength == 0 && !firstLine) {
                inHead = false; // the empty line: the body, if any, follows
                // Several ranges would each be a part of one answer built in memory.
                if (rangeCount > 1)
                    refuse(416, "Range Not Satisfiable");
                return;
            }
            // One comma, as in "bytes=0-9,20-29", makes two ranges.
            if (rangeLine)
                rangeCount = std::max(rangeCount, rangeCommas + 1);
            firstLine = false;
            lineLength = 0;
            lineStart.clear();
            rangeLine = false;
            rangeCommas = 0;
            // The request line is counted too, hence the + 1: 101 lines pass and the 102nd is
            // refused.
            if (++headLines > MaxHeaderLines + 1) {
                refuse(431, "Request Header Fields Too Large");
                return;
            }
        } else if (c != '\r') {
            // The lengths match only until the first space: after "GET " the line is at 4 and the
            // method at 3, so nothing more is added.
            if (firstLine && method.size() < 16 && lineLength == int(method.size()) && c != ' ')
                method += c;
            if (!firstLine && lineLength < 6) {
                lineStart += char(std::tolower(static_cast<unsigned char>(c)));
                rangeLine = lineStart == "range:";
            }
            if (rangeLine && c == ',')
                ++rangeCommas;
            ++lineLength;
        }
    }
}

void RequestStream::refuse(int status, const char* reason)
{
    refusal = true;
    answer(sock, status, reason);
}

void RequestStream::answer(int socket, int status, const char* reason)
{
    const std::string text = "HTTP/1.1 " + std::to_string(status) + ' ' + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Never blocks: if the send buffer is full the answer is lost. MSG_NOSIGNAL keeps a closed
    // peer from raising SIGPIPE.
    [[maybe_unused]] const ssize_t sent =
        ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t RequestStream::write(const char* ptr, size_t size)
{
    if (refusal)
        return ssize_t(size); // answered already: what the server adds goes nowhere
    if (!waitFor(sock, POLLOUT, writeTimeout))
        return -1;
    return ::send(sock, ptr, size, MSG_NOSIGNAL);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // On failure ip and port keep what the caller put in them.
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}
