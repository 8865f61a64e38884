#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The web server with the bounds a listener open to a venue's network needs: a fixed pool of
// request threads with a bounded queue of accepted connections (503 beyond it), a bound on
// the connections of one address (503 beyond it), a deadline for each whole request and a
// bounded request head (RequestStream), and kept-alive connections that give their thread
// back after KeepAliveMs without a request.
class GuardedServer : public httplib::Server
{
public:
    struct Limits
    {
        int threads = 56;
        int waiting = 64;            // accepted connections waiting for a thread
        int connectionsPerPeer = 16; // served or waiting, from one address
        std::chrono::milliseconds requestDeadline{5000};
        std::chrono::milliseconds keepAlive{2000}; // shorter than the list's 3 s poll
        int requestsPerConnection = 100;
        std::chrono::milliseconds readTimeout{5000};
        std::chrono::milliseconds writeTimeout{5000};
    };

    explicit GuardedServer(const Limits& limits);

private:
    // Runs accepted connections on a fixed set of threads; a connection that finds the
    // queue full is answered 503 on the accepting thread at once.
    class Pool : public httplib::TaskQueue
    {
    public:
        Pool(int threads, int waiting);
        ~Pool() override;
        void enqueue(std::function<void()> job) override;
        void shutdown() override;

    private:
        void work();

        int maxWaiting;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        std::vector<std::thread> threads;
        bool ending = false;
    };

    bool process_and_close_socket(socket_t sock) override;
    void serve(socket_t sock);
    // Whether the peer may open another connection; counts it when so.
    bool admit(const std::string& peer);
    void release(const std::string& peer);

    Limits limits;
    std::mutex peersMutex;
    std::unordered_map<std::string, int> connectionsOf;
};
