#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "interface/event_hub.hpp"
#include "kestrow/utils/json_value.hpp"

namespace kestrow::host::interface {

// The link scheme this program is registered for ("kestrow://...").
inline constexpr std::string_view kLinkScheme = "kestrow";
// The shell event that carries links arriving while the program runs (a list of URLs).
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
// What a second launch calls on the running instance's script route to hand its links over.
inline constexpr std::string_view kDeepLinkHandOverCommand = "plugin:deep-link|hand_over";

// Whether `argument` is a link of this program's scheme (the scheme compared without case).
bool is_kestrow_link(std::string_view argument);
// The links of this scheme among the program's arguments, in order.
std::vector<std::string> kestrow_links_in(int argc, const char* const* argv);

// The links this instance was started with, and the ones later launches hand over. Each is logged
// ("Deep link received: <url>"); later ones also go to the windows as `kDeepLinkEvent`.
class DeepLinks {
  public:
    explicit DeepLinks(std::vector<std::string> start_links = {});

    // The links that started the program (null when none), for the page's `get_current`.
    utils::Json current() const;
    // Takes links from a later launch; anything not of this scheme is dropped. The number taken.
    std::size_t deliver(const utils::Json& urls, EventHub& hub);

  private:
    std::vector<std::string> start_links_;
};

}  // namespace kestrow::host::interface
