#pragma once

// A check of a HAR document against the required members and types of HAR 1.2, as strict as the
// common JSON-schema validators: every required member present with its type, optional members
// either absent or of their type (a null is not a valid value for them), numbers where numbers
// belong, times as ISO 8601. Answers the problems found, each with its JSON path; none means valid.
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrow::test_support {

class HarChecker {
  public:
    using Json = nlohmann::ordered_json;

    std::vector<std::string> check(const Json& document) {
        problems_.clear();
        if (!object(document, "$")) {
            return problems_;
        }
        const Json* log = required(document, "$", "log", Kind::Object);
        if (log == nullptr) {
            return problems_;
        }
        required(*log, "$.log", "version", Kind::String);
        if (const Json* creator = required(*log, "$.log", "creator", Kind::Object)) {
            required(*creator, "$.log.creator", "name", Kind::String);
            required(*creator, "$.log.creator", "version", Kind::String);
            optional(*creator, "$.log.creator", "comment", Kind::String);
        }
        if (const Json* browser = optional(*log, "$.log", "browser", Kind::Object)) {
            required(*browser, "$.log.browser", "name", Kind::String);
            required(*browser, "$.log.browser", "version", Kind::String);
        }
        if (const Json* pages = optional(*log, "$.log", "pages", Kind::Array)) {
            for (std::size_t i = 0; i < pages->size(); ++i) {
                check_page((*pages)[i], "$.log.pages[" + std::to_string(i) + "]");
            }
        }
        optional(*log, "$.log", "comment", Kind::String);
        if (const Json* entries = required(*log, "$.log", "entries", Kind::Array)) {
            for (std::size_t i = 0; i < entries->size(); ++i) {
                check_entry((*entries)[i], "$.log.entries[" + std::to_string(i) + "]");
            }
        }
        return problems_;
    }

  private:
    enum class Kind { Object, Array, String, Integer, Number };

    static bool is(const Json& value, Kind kind) {
        switch (kind) {
            case Kind::Object:
                return value.is_object();
            case Kind::Array:
                return value.is_array();
            case Kind::String:
                return value.is_string();
            case Kind::Integer:
                return value.is_number_integer();
            case Kind::Number:
                return value.is_number();
        }
        return false;
    }

    bool object(const Json& value, const std::string& path) {
        if (!value.is_object()) {
            problems_.push_back(path + ": not an object");
            return false;
        }
        return true;
    }

    const Json* required(const Json& parent, const std::string& path, std::string_view key, Kind kind) {
        const auto found = parent.find(std::string(key));
        if (found == parent.end()) {
            problems_.push_back(path + "." + std::string(key) + ": required member missing");
            return nullptr;
        }
        if (!is(*found, kind)) {
            problems_.push_back(path + "." + std::string(key) + ": wrong type (" + found->type_name() + ")");
            return nullptr;
        }
        return &*found;
    }

    const Json* optional(const Json& parent, const std::string& path, std::string_view key, Kind kind) {
        const auto found = parent.find(std::string(key));
        if (found == parent.end()) {
            return nullptr;
        }
        if (!is(*found, kind)) {
            problems_.push_back(path + "." + std::string(key) + ": wrong type (" + found->type_name() + ")");
            return nullptr;
        }
        return &*found;
    }

    void at_least(const Json* number, const std::string& path, double lowest) {
        if (number != nullptr && number->get<double>() < lowest) {
            problems_.push_back(path + ": below " + std::to_string(lowest));
        }
    }

    void date_time(const Json* text, const std::string& path) {
        static const std::regex iso8601(
            R"(^(\d{4})(-)?(\d\d)(-)?(\d\d)(T)?(\d\d)(:)?(\d\d)(:)?(\d\d)(\.\d+)?(Z|([+-])(\d\d)(:)?(\d\d))$)");
        if (text != nullptr && !std::regex_match(text->get<std::string>(), iso8601)) {
            problems_.push_back(path + ": not an ISO 8601 date and time");
        }
    }

    void name_value_list(const Json& parent, const std::string& path, std::string_view key) {
        const Json* list = required(parent, path, key, Kind::Array);
        if (list == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string item = path + "." + std::string(key) + "[" + std::to_string(i) + "]";
            if (!object((*list)[i], item)) {
                continue;
            }
            required((*list)[i], item, "name", Kind::String);
            required((*list)[i], item, "value", Kind::String);
            optional((*list)[i], item, "comment", Kind::String);
        }
    }

    void cookies(const Json& parent, const std::string& path) {
        const Json* list = required(parent, path, "cookies", Kind::Array);
        if (list == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string item = path + ".cookies[" + std::to_string(i) + "]";
            if (!object((*list)[i], item)) {
                continue;
            }
            required((*list)[i], item, "name", Kind::String);
            required((*list)[i], item, "value", Kind::String);
            optional((*list)[i], item, "path", Kind::String);
            optional((*list)[i], item, "domain", Kind::String);
            date_time(optional((*list)[i], item, "expires", Kind::String), item + ".expires");
            optional((*list)[i], item, "comment", Kind::String);
        }
    }

    void check_page(const Json& page, const std::string& path) {
        if (!object(page, path)) {
            return;
        }
        date_time(required(page, path, "startedDateTime", Kind::String), path + ".startedDateTime");
        required(page, path, "id", Kind::String);
        required(page, path, "title", Kind::String);
        required(page, path, "pageTimings", Kind::Object);
    }

    void check_entry(const Json& entry, const std::string& path) {
        if (!object(entry, path)) {
            return;
        }
        optional(entry, path, "pageref", Kind::String);
        date_time(required(entry, path, "startedDateTime", Kind::String), path + ".startedDateTime");
        at_least(required(entry, path, "time", Kind::Number), path + ".time", 0);
        if (const Json* request = required(entry, path, "request", Kind::Object)) {
            check_request(*request, path + ".request");
        }
        if (const Json* response = required(entry, path, "response", Kind::Object)) {
            check_response(*response, path + ".response");
        }
        if (const Json* cache = required(entry, path, "cache", Kind::Object)) {
            for (const char* key : {"beforeRequest", "afterRequest"}) {
                const auto found = cache->find(key);
                if (found != cache->end() && !found->is_null() && !found->is_object()) {
                    problems_.push_back(path + ".cache." + key + ": wrong type");
                }
            }
        }
        if (const Json* timings = required(entry, path, "timings", Kind::Object)) {
            const std::string at = path + ".timings";
            for (const char* key : {"send", "wait", "receive"}) {
                at_least(required(*timings, at, key, Kind::Number), at + "." + key, -1);
            }
            for (const char* key : {"dns", "connect", "blocked", "ssl"}) {
                at_least(optional(*timings, at, key, Kind::Number), at + "." + key, -1);
            }
            optional(*timings, at, "comment", Kind::String);
        }
        optional(entry, path, "serverIPAddress", Kind::String);
        optional(entry, path, "connection", Kind::String);
        optional(entry, path, "comment", Kind::String);
    }

    void check_request(const Json& request, const std::string& path) {
        required(request, path, "method", Kind::String);
        required(request, path, "url", Kind::String);
        required(request, path, "httpVersion", Kind::String);
        cookies(request, path);
        name_value_list(request, path, "headers");
        name_value_list(request, path, "queryString");
        if (const Json* post = optional(request, path, "postData", Kind::Object)) {
            required(*post, path + ".postData", "mimeType", Kind::String);
            optional(*post, path + ".postData", "text", Kind::String);
            optional(*post, path + ".postData", "params", Kind::Array);
            optional(*post, path + ".postData", "comment", Kind::String);
        }
        required(request, path, "headersSize", Kind::Integer);
        required(request, path, "bodySize", Kind::Integer);
        optional(request, path, "comment", Kind::String);
    }

    void check_response(const Json& response, const std::string& path) {
        required(response, path, "status", Kind::Integer);
        required(response, path, "statusText", Kind::String);
        required(response, path, "httpVersion", Kind::String);
        cookies(response, path);
        name_value_list(response, path, "headers");
        if (const Json* content = required(response, path, "content", Kind::Object)) {
            const std::string at = path + ".content";
            required(*content, at, "size", Kind::Integer);
            optional(*content, at, "compression", Kind::Integer);
            required(*content, at, "mimeType", Kind::String);
            optional(*content, at, "text", Kind::String);
            optional(*content, at, "encoding", Kind::String);
            optional(*content, at, "comment", Kind::String);
        }
        required(response, path, "redirectURL", Kind::String);
        required(response, path, "headersSize", Kind::Integer);
        required(response, path, "bodySize", Kind::Integer);
        optional(response, path, "comment", Kind::String);
    }

    std::vector<std::string> problems_;
};

}  // namespace kestrow::test_support
