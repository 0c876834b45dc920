#include "kestrow/net/body_decoding.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <climits>
#include <memory>
#include <string>

#include "kestrow/utils/log.hpp"

namespace kestrow::net {

namespace {

constexpr std::array<std::string_view, 4> kEncodingNames = {"gzip", "deflate", "brotli", "identity"};
constexpr std::size_t kChunk = 4096;

using Bytes = std::vector<std::uint8_t>;

// Why a decoder stopped; `over_limit` marks output that passed the size limit.
struct DecodeFailure {
    std::string text;
    bool over_limit{false};
};

using DecodeResult = std::expected<Bytes, DecodeFailure>;

DecodeFailure over_limit_failure(std::size_t limit) {
    return {fmt::format("decoded body exceeds the limit of {} bytes", limit), true};
}

// One inflate state. zlib keeps a pointer back to the z_stream, so the object never moves.
class Inflater {
  public:
    explicit Inflater(int window_bits) : init_result_(inflateInit2(&stream_, window_bits)) {}
    ~Inflater() {
        if (init_result_ == Z_OK)
            inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    int init_result() const { return init_result_; }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    int init_result_;
};

std::string zlib_error_text(int code, const z_stream& stream) {
    if (stream.msg != nullptr)
        return stream.msg;
    switch (code) {
        case Z_BUF_ERROR:
            return "unexpected end of file";
        case Z_MEM_ERROR:
            return "out of memory";
        case Z_DATA_ERROR:
            return "invalid data";
        case Z_STREAM_ERROR:
            return "stream error";
        default:
            return fmt::format("zlib error {}", code);
    }
}

// Inflates one stream from the start of `input`; `window_bits` picks the wrapper (gzip, zlib or
// none). Input after the end of the stream is not read.
DecodeResult inflate_stream(std::span<const std::uint8_t> input, int window_bits, std::size_t limit) {
    Inflater inflater(window_bits);
    if (inflater.init_result() != Z_OK) {
        return std::unexpected(DecodeFailure{zlib_error_text(inflater.init_result(), inflater.stream())});
    }
    z_stream* const stream = &inflater.stream();
    Bytes output;
    std::array<std::uint8_t, kChunk> buffer{};
    std::size_t offset = 0;
    while (true) {
        if (stream->avail_in == 0 && offset < input.size()) {
            const std::size_t take = std::min<std::size_t>(input.size() - offset, UINT_MAX);
            stream->next_in = const_cast<Bytef*>(input.data() + offset);  // zlib never writes its input
            stream->avail_in = static_cast<uInt>(take);
            offset += take;
        }
        stream->next_out = buffer.data();
        stream->avail_out = static_cast<uInt>(buffer.size());
        const int rc = inflate(stream, Z_NO_FLUSH);
        const std::size_t produced = buffer.size() - stream->avail_out;
        if (produced > limit - output.size())
            return std::unexpected(over_limit_failure(limit));
        output.insert(output.end(), buffer.data(), buffer.data() + produced);
        if (rc == Z_STREAM_END)
            return output;
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && stream->avail_in == 0 && offset >= input.size()) {
            return std::unexpected(DecodeFailure{"unexpected end of file"});
        }
        if (rc == Z_BUF_ERROR)
            continue;
        return std::unexpected(DecodeFailure{zlib_error_text(rc, *stream)});
    }
}

struct BrotliStateDelete {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

DecodeResult brotli_decode(std::span<const std::uint8_t> input, std::size_t limit) {
    std::unique_ptr<BrotliDecoderState, BrotliStateDelete> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return std::unexpected(DecodeFailure{"cannot create brotli decoder"});
    Bytes output;
    std::array<std::uint8_t, kChunk> out_buffer{};
    std::size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        // Feed at most one 4096-byte piece of input at a time.
        const std::size_t piece = std::min(kChunk, input.size() - offset);
        std::size_t available_in = piece;
        const std::uint8_t* next_in = input.data() + offset;
        do {
            std::size_t available_out = out_buffer.size();
            std::uint8_t* next_out = out_buffer.data();
            result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                   &next_out, nullptr);
            const std::size_t produced = out_buffer.size() - available_out;
            if (produced > limit - output.size())
                return std::unexpected(over_limit_failure(limit));
            output.insert(output.end(), out_buffer.data(), out_buffer.data() + produced);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        offset += piece - available_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return output;
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            return std::unexpected(
                DecodeFailure{BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))});
        }
        // Needs more input.
        if (offset >= input.size())
            return std::unexpected(DecodeFailure{"unexpected end of stream"});
    }
}

utils::HttpError failure(std::string_view coding, const DecodeFailure& cause) {
    return utils::HttpError::InvalidHttpResponse(
        fmt::format("Failed to decompress {}: {}", coding, cause.text));
}

}  // namespace

std::string_view content_encoding_name(ContentEncoding coding) {
    return kEncodingNames[static_cast<std::size_t>(coding)];
}

utils::JsonResult<ContentEncoding> json_read(std::type_identity<ContentEncoding>, const utils::Json& value) {
    if (!value.is_string())
        return std::unexpected(utils::invalid_type(value, "string"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kEncodingNames.size(); ++i) {
        if (kEncodingNames[i] == text)
            return static_cast<ContentEncoding>(i);
    }
    return std::unexpected(utils::unknown_variant(text, kEncodingNames));
}

utils::Result<std::vector<std::uint8_t>> decompress_body(std::span<const std::uint8_t> body,
                                                         ContentEncoding coding, std::size_t limit) {
    switch (coding) {
        case ContentEncoding::Gzip: {
            auto decoded = inflate_stream(body, 16 + MAX_WBITS, limit);
            if (!decoded)
                return std::unexpected(failure("gzip", decoded.error()));
            utils::logger()->debug("Decompressed gzip: {} -> {} bytes", body.size(), decoded->size());
            return std::move(*decoded);
        }
        case ContentEncoding::Deflate: {
            auto zlib = inflate_stream(body, MAX_WBITS, limit);
            if (zlib) {
                utils::logger()->debug("Decompressed deflate (zlib): {} -> {} bytes", body.size(),
                                       zlib->size());
                return std::move(*zlib);
            }
            // A zlib stream that only failed by growing too large is not raw deflate either.
            if (zlib.error().over_limit)
                return std::unexpected(failure("deflate", zlib.error()));
            auto raw = inflate_stream(body, -MAX_WBITS, limit);
            if (!raw)
                return std::unexpected(failure("deflate", raw.error()));
            utils::logger()->debug("Decompressed deflate (raw): {} -> {} bytes", body.size(), raw->size());
            return std::move(*raw);
        }
        case ContentEncoding::Brotli: {
            auto decoded = brotli_decode(body, limit);
            if (!decoded)
                return std::unexpected(failure("brotli", decoded.error()));
            utils::logger()->debug("Decompressed brotli: {} -> {} bytes", body.size(), decoded->size());
            return std::move(*decoded);
        }
        case ContentEncoding::Identity:
            break;
    }
    return Bytes(body.begin(), body.end());
}

}  // namespace kestrow::net
