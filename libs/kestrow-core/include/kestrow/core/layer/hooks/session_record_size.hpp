#pragma once

#include <cstddef>

#include "kestrow/core/layer/hooks/session_data.hpp"

namespace kestrow::core {

// An estimate of the memory one in-memory session record holds: the record itself, every text held
// on the heap, each header entry with its map node, and the captured bodies. Cheap enough to run at
// every completion; meant for memory bounds, not for exact accounting.
std::size_t estimated_record_bytes(const SessionData& session);

}  // namespace kestrow::core
