#pragma once
// The service's memory of the writing requests that named themselves with an id: whether
// each is running or has ended, and the answer it ended with, so that a client whose answer
// never came can learn what became of its request instead of guessing. Bounded in entries,
// in kept answer bytes and in age; a request that is still running is never forgotten.
#include "Wire.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace srv {

class RequestLedger {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t entries = 4096;                // ids remembered at once
        std::size_t answerBytes = 16 * 1024;       // a larger answer is remembered without its text
        std::chrono::seconds keep{30 * 60};        // how long an ended request is remembered
        std::chrono::milliseconds fateWait{15000}; // how long a fate question waits on a running request
    };

    RequestLedger();
    explicit RequestLedger(Limits limits);

    // The name drawn when the service started (hexadecimal).
    const std::string& instance() const { return instance_; }

    // Before a request with this id runs: true when it may run. False when the id is known
    // already: a fate question gave it up before it arrived, or it is the same request sent
    // again; then it must not run.
    bool begin(const std::string& id);
    // After it ran: its answer as it is sent.
    void end(const std::string& id, const std::string& answer);

    // What became of the request with this id; waits while it runs (at most fateWait). An id
    // never seen is given up: should its request arrive after all, begin() refuses it.
    wire::Response fate(const std::string& id);

private:
    struct Entry {
        bool running = false;
        bool givenUp = false;
        std::string answer;
        Clock::time_point ended;
    };
    void makeRoom(Clock::time_point now);   // with the lock held
    Entry& remember(const std::string& id); // a new entry, with the lock held

    Limits limits_;
    std::string instance_;
    std::mutex mutex_;
    std::condition_variable endedSignal_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> order_; // ids in the order they were first seen
};

} // namespace srv
