/*
 * Bounds how many connections are queued, served and held by one address. The accepting thread
 * passes each connection to the pool as a job, and a worker running that job ends up in
 * process_and_close_socket(), which admits the peer, serves its requests in turn, releases it and
 * closes the socket. A full queue takes the same path on the accepting thread, with a thread-local
 * flag turning the job into a refusal.
 */
#include "statsd/web/GuardedServer.h"

#include "statsd/web/RequestStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set while the accepting thread runs a connection that found the queue full: the
// connection is then answered 503 at once instead of served.
thread_local bool refusingOnArrival = false;

// Gives an empty string when the address can't be read or is neither IPv4 nor IPv6; such
// connections then share one count in admit().
std::string peerOf(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text,
                    sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                    sizeof text);
    return text;
}

void closeSocket(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

} // namespace

GuardedServer::Pool::Pool(int count, int waiting) : maxWaiting(waiting)
{
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { work(); });
}

GuardedServer::Pool::~Pool()
{
    shutdown();
}

void GuardedServer::Pool::enqueue(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!ending && int(jobs.size()) < maxWaiting) {
            jobs.push_back(std::move(job));
            wake.notify_one();
            return;
        }
    }
    // Only the job knows its socket, so it is run here to have the connection answered and closed.
    // The flag is per thread, so workers serving at the same moment don't see it.
    refusingOnArrival = true;
    job();
    refusingOnArrival = false;
}

void GuardedServer::Pool::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    wake.notify_all();
    // Joining and clearing make a second call harmless, which matters because the destructor calls
    // this again after an earlier shutdown.
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
    threads.clear();
}

void GuardedServer::Pool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return ending || !jobs.empty(); });
            if (jobs.empty())
                return; // ending, every queued connection served
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

GuardedServer::GuardedServer(const Limits& bounds) : limits(bounds)
{
    // The server takes ownership of the pool and deletes it, hence the bare new.
    new_task_queue = [this] { return new Pool(limits.threads, limits.waiting); };
    // The cast drops fractions: 1500 ms becomes 1 s here, while serve() hands the full value to
    // its stream.
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.readTimeout));
    set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.writeTimeout));
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    if (refusingOnArrival) {
        RequestStream::answer(sock, 503, "Service Unavailable");
        closeSocket(sock);
        return true;
    }
    const std::string peer = peerOf(sock);
    if (!admit(peer)) {
        RequestStream::answer(sock, 503, "Service Unavailable");
        closeSocket(sock);
        return true;
    }
    serve(sock);
    // Pairs with the successful admit() above; a refused peer was not counted and must not be
    // released.
    release(peer);
    closeSocket(sock);
    return true;
}

void GuardedServer::serve(socket_t sock)
{
    RequestStream stream(sock, limits.readTimeout, limits.writeTimeout);
    for (int left = limits.requestsPerConnection; left > 0; --left) {
        // Waits for the next request in short steps, so that a stop is seen soon.
        bool ready = false;
        // With a keepAlive of 2000 ms this polls at most 20 times before the idle connection gives
        // up its thread.
        for (auto waited = std::chrono::milliseconds(0);
             !ready && waited < limits.keepAlive && svr_sock_ != INVALID_SOCKET;
             waited += std::chrono::milliseconds(100)) {
            pollfd fd{sock, POLLIN, 0};
            ready = ::poll(&fd, 1, 100) > 0;
        }
        if (!ready || svr_sock_ == INVALID_SOCKET)
            return;
        // Called only once the socket is readable, so the idle wait is not charged to the
        // request's deadline.
        stream.beginRequest(limits.requestDeadline);
        bool closed = false;
        const bool served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed || stream.refused() || stream.mustClose())
            return;
    }
}

bool GuardedServer::admit(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(peersMutex);
    // A new peer starts at 0. With a limit of 16, the sixteenth connection raises the count to 16
    // and the next is refused.
    int& count = connectionsOf[peer];
    if (count >= limits.connectionsPerPeer)
        return false;
    ++count;
    return true;
}

void GuardedServer::release(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(peersMutex);
    // Erasing at zero keeps the map to addresses that have connections open now.
    if (--connectionsOf[peer] <= 0)
        connectionsOf.erase(peer);
}
