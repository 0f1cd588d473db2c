/*
 * Keeps one entry per request id in a map, with a deque of ids in first-seen order for eviction,
 * all under one mutex. begin() adds a running entry and end() marks it ended with its answer, then
 * wakes any fate() waiting on the condition variable. fate() gives up an unknown id at once, or
 * waits while the request runs.
 */
#include "RequestLedger.h"

#include <sodium.h>

namespace srv {

RequestLedger::RequestLedger() : RequestLedger(Limits{}) {}

RequestLedger::RequestLedger(Limits limits) : limits_(limits)
{
    // The instance name is 16 random bytes as 32 hex characters; the buffer's extra byte holds the
    // terminator.
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    instance_ = hex;
}

void RequestLedger::makeRoom(Clock::time_point now)
{
    // The oldest first; one that still runs goes to the back instead, as it cannot be forgotten.
    for (std::size_t looked = 0, n = order_.size(); looked < n && !order_.empty(); ++looked) {
        auto it = entries_.find(order_.front());
        if (it == entries_.end()) {
            order_.pop_front();
            continue;
        }
        const bool full = entries_.size() >= limits_.entries;
        const bool old = now - it->second.ended > limits_.keep;
        // Stops at the first id that is neither past the entry limit nor older than `keep`.
        if (!full && !old)
            break;
        std::string id = std::move(order_.front());
        order_.pop_front();
        if (it->second.running)
            order_.push_back(std::move(id));
        else
            entries_.erase(it);
    }
}

RequestLedger::Entry& RequestLedger::remember(const std::string& id)
{
    const auto now = Clock::now();
    makeRoom(now);
    Entry& e = entries_[id];
    e.ended = now;
    order_.push_back(id);
    return e;
}

bool RequestLedger::begin(const std::string& id)
{
    std::lock_guard lock(mutex_);
    if (entries_.count(id))
        return false;
    remember(id).running = true;
    return true;
}

void RequestLedger::end(const std::string& id, const std::string& answer)
{
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        it->second.running = false;
        it->second.ended = Clock::now();
        // An answer longer than answerBytes (16384 by default) is left empty, so fate() reports
        // Ended with an empty answer.
        if (answer.size() <= limits_.answerBytes)
            it->second.answer = answer;
    }
    // Waiters are woken after the lock is released.
    endedSignal_.notify_all();
}

wire::Response RequestLedger::fate(const std::string& id)
{
    wire::Response r;
    r.instance = instance_;
    std::unique_lock lock(mutex_);
    if (!entries_.count(id)) {
        // The new given-up entry makes a late begin() for this id return false.
        remember(id).givenUp = true;
        r.fate = wire::RequestFate::NotRun;
        return r;
    }
    const auto running = [&] {
        auto it = entries_.find(id);
        return it != entries_.end() && it->second.running;
    };
    endedSignal_.wait_for(lock, limits_.fateWait, [&] { return !running(); });
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.givenUp) {
        r.fate = wire::RequestFate::NotRun;
    } else if (it == entries_.end() || it->second.running) {
        // Forgotten while waiting (thousands of newer requests) tells no more than running.
        r.fate = wire::RequestFate::Running;
    } else {
        r.fate = wire::RequestFate::Ended;
        r.answer = it->second.answer;
    }
    return r;
}

} // namespace srv
