#pragma once

#include <string>
#include <string_view>

namespace kestrow::rules::forward_engine {

// What a log line shows of a rule's description: the whole text when it is short, else its first
// bytes (cut at a character boundary) and its length. The matching trace names the description of
// every rule a request is tested against, and a description may be megabytes long: written whole,
// it made every request cost as much as writing it.
std::string description_for_log(std::string_view description);

}  // namespace kestrow::rules::forward_engine
