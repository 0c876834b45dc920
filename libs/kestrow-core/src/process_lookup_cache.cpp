#include "kestrow/core/process_lookup_cache.hpp"

#include <utility>

namespace kestrow::core {

ProcessLookupCache::ProcessLookupCache(Lookup lookup, std::chrono::milliseconds keep)
    : lookup_(std::move(lookup)), keep_(keep) {}

void ProcessLookupCache::forget_expired(Clock::time_point now) {
    while (!expiries_.empty() && expiries_.front().at <= now) {
        const auto held = answers_.find(expiries_.front().client);
        if (held != answers_.end() && held->second.ready && held->second.expires <= now)
            answers_.erase(held);
        expiries_.pop_front();
    }
}

std::optional<ProcessInfo> ProcessLookupCache::find(const AcceptedEnds& ends) {
    if (!lookup_)
        return std::nullopt;
    std::unique_lock lock(mutex_);
    forget_expired(Clock::now());
    if (const auto held = answers_.find(ends.client); held != answers_.end()) {
        // Asked already: wait for that search rather than start a second one.
        answered_.wait(lock, [&] {
            const auto again = answers_.find(ends.client);
            return again == answers_.end() || again->second.ready;
        });
        if (const auto again = answers_.find(ends.client); again != answers_.end())
            return again->second.process;
    }
    answers_[ends.client] = Answer{};
    lock.unlock();

    std::optional<ProcessInfo> found;
    try {
        found = lookup_(ends);
    } catch (...) {
        // A failed search is an answer of none; the waiters must not be left waiting.
        found.reset();
    }

    lock.lock();
    const auto expires = Clock::now() + keep_;
    auto& answer = answers_[ends.client];
    auto waiting = std::move(answer.then);
    answer = Answer{true, found, expires, {}};
    expiries_.push_back(Expiry{expires, ends.client});
    lock.unlock();
    answered_.notify_all();
    for (auto& then : waiting)
        then(found);
    return found;
}

bool ProcessLookupCache::when_answered(const AcceptedEnds& ends, Answered then) {
    std::unique_lock lock(mutex_);
    forget_expired(Clock::now());
    const auto held = answers_.find(ends.client);
    if (held == answers_.end())
        return false;
    if (!held->second.ready) {
        held->second.then.push_back(std::move(then));
        return true;
    }
    auto process = held->second.process;
    lock.unlock();
    then(std::move(process));
    return true;
}

}  // namespace kestrow::core
