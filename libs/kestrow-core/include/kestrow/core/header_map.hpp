#pragma once

#include <map>
#include <string>

namespace kestrow::core {

// Headers as the session model carries them: one value per name, duplicates already merged by the
// engine. Names are kept as received, so lookups that must ignore case scan the map themselves.
// Ordered, so that every writer emits the same order for the same headers.
using HeaderMap = std::map<std::string, std::string>;

}  // namespace kestrow::core
