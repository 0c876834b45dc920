#include "interface/deep_links.hpp"

#include <cctype>

#include "kestrow/utils/log.hpp"

namespace kestrow::host::interface {

bool is_kestrow_link(std::string_view argument) {
    const std::string_view separator = "://";
    if (argument.size() <= kLinkScheme.size() + separator.size() ||
        argument.substr(kLinkScheme.size(), separator.size()) != separator)
        return false;
    for (std::size_t i = 0; i < kLinkScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(argument[i])) != kLinkScheme[i])
            return false;
    }
    return true;
}

std::vector<std::string> kestrow_links_in(int argc, const char* const* argv) {
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && is_kestrow_link(argv[i]))
            links.emplace_back(argv[i]);
    }
    return links;
}

DeepLinks::DeepLinks(std::vector<std::string> start_links) : start_links_(std::move(start_links)) {
    for (const auto& link : start_links_)
        utils::logger()->info("Deep link received: {}", link);
}

utils::Json DeepLinks::current() const {
    if (start_links_.empty())
        return utils::Json();
    utils::Json links = utils::Json::array();
    for (const auto& link : start_links_)
        links.push_back(link);
    return links;
}

std::size_t DeepLinks::deliver(const utils::Json& urls, EventHub& hub) {
    utils::Json links = utils::Json::array();
    if (urls.is_array()) {
        for (const auto& url : urls) {
            if (url.is_string() && is_kestrow_link(url.get<std::string>())) {
                utils::logger()->info("Deep link received: {}", url.get<std::string>());
                links.push_back(url);
            }
        }
    }
    if (!links.empty())
        hub.emit(kDeepLinkEvent, links);
    return links.size();
}

}  // namespace kestrow::host::interface
