#pragma once

#include <chrono>
#include <httplib.h>
#include <string>

// One HTTP connection's socket as the web server reads and writes it, with the bounds the
// server itself does not keep: a request's head (request line and headers) may hold at most
// MaxHeadBytes and MaxHeaderLines, and must arrive whole within the request's deadline. A
// head beyond them is answered here (431, or 408 for one too slow) and the rest of the
// request is neither read nor answered again. So is a request for several ranges (416): the
// server would build every part of such an answer in memory.
class RequestStream : public httplib::Stream
{
public:
    static constexpr int MaxHeadBytes = 16 * 1024;
    static constexpr int MaxHeaderLines = 100;

    RequestStream(int socket, std::chrono::milliseconds readTimeout,
                  std::chrono::milliseconds writeTimeout);

    // A new request starts: its head and body must be read within `deadline` from now.
    void beginRequest(std::chrono::milliseconds deadline);
    // The head broke a bound and was answered here.
    bool refused() const { return refusal; }
    // The request's method may carry a body this server does not read: the connection ends
    // after the answer instead of being kept.
    bool mustClose() const;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock; }

    // Writes a whole short answer with Connection: close, without blocking for long.
    static void answer(int socket, int status, const char* reason);

private:
    void track(const char* bytes, size_t size);
    void refuse(int status, const char* reason);

    int sock;
    std::chrono::milliseconds readTimeout;
    std::chrono::milliseconds writeTimeout;
    std::chrono::steady_clock::time_point deadline;
    char buffer[4096];
    size_t bufferStart = 0;
    size_t bufferEnd = 0;
    // The head of the current request, as it passes by.
    bool inHead = false;
    bool firstLine = true;
    int headBytes = 0;
    int headLines = 0;
    int lineLength = 0;
    std::string method;
    std::string lineStart; // a header line's first bytes, lower case
    bool rangeLine = false;
    int rangeCommas = 0;
    int rangeCount = 0; // ranges asked by the Range header
    bool refusal = false;
};
