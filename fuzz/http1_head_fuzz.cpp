// The HTTP/1 head tokenizer and the records built from its tokens, for requests and responses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrow/protocols/engines/http1/head_tokenizer.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"

namespace http1 = kestrow::protocols::http1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    http1::RequestHead request;
    const auto request_tokens = http1::tokenize_request(bytes, request);
    if (request_tokens && request_tokens->complete && request_tokens->head_length > size)
        __builtin_trap();  // a head cannot end past the bytes it was read from
    std::size_t request_length = 0;
    if (const auto built = http1::detail::build_request(bytes, request_length);
        built && request_length > size)
        __builtin_trap();

    http1::ResponseHead response;
    const auto response_tokens = http1::tokenize_response(bytes, response);
    if (response_tokens && response_tokens->complete && response_tokens->head_length > size)
        __builtin_trap();
    for (const bool merge : {false, true}) {
        std::size_t response_length = 0;
        if (const auto built = http1::detail::build_response(bytes, response_length, merge);
            built && response_length > size)
            __builtin_trap();
    }
    return 0;
}
