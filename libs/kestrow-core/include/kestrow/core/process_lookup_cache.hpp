#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/accepted_ends.hpp"
#include "kestrow/core/process_info.hpp"

namespace kestrow::core {

// Client-process lookups shared by client address and port for a short while: the lookups asked for
// the same client end at once run the underlying lookup once and all get its answer, and a lookup
// asked again within `keep` of an answer gets that answer without another search. Blocking, like the
// lookup it wraps; safe from any thread.
class ProcessLookupCache {
  public:
    using Lookup = std::function<std::optional<ProcessInfo>(const AcceptedEnds&)>;
    using Clock = std::chrono::steady_clock;

    explicit ProcessLookupCache(Lookup lookup, std::chrono::milliseconds keep = std::chrono::seconds(2));
    ProcessLookupCache(const ProcessLookupCache&) = delete;
    ProcessLookupCache& operator=(const ProcessLookupCache&) = delete;

    std::optional<ProcessInfo> find(const AcceptedEnds& ends);

    using Answered = std::function<void(std::optional<ProcessInfo>)>;
    // Hands the answer for this client end to `then` without blocking: at once, on the calling
    // thread, when it is known; when a search for it is running, on that search's thread as soon as
    // it ends. False, and `then` dropped, when nothing was asked for it: the caller searches.
    bool when_answered(const AcceptedEnds& ends, Answered then);

  private:
    struct Answer {
        bool ready{false};
        std::optional<ProcessInfo> process;
        Clock::time_point expires{};
        // Given the answer when the running search ends.
        std::vector<Answered> then;
    };

    struct Expiry {
        Clock::time_point at;
        boost::asio::ip::tcp::endpoint client;
    };

    // Drops answers past their time; called with the lock held.
    void forget_expired(Clock::time_point now);

    Lookup lookup_;
    std::chrono::milliseconds keep_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<boost::asio::ip::tcp::endpoint, Answer> answers_;
    // The answers in the order they were given, which with one `keep` is the order they expire in:
    // a lookup looks only at the answers that are due, however many clients are held.
    std::deque<Expiry> expiries_;
};

}  // namespace kestrow::core
