#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The headers of one part of a multipart/form-data body.
struct MultipartHeaders {
    std::string name;
    std::string filename;
    std::string contentType;
};

// Takes the parts of a body in order, as MultipartStream finds them. After the stream failed
// nothing more comes; a part begun then gets no endPart().
class MultipartReceiver {
  public:
    virtual ~MultipartReceiver() = default;
    virtual void beginPart(const MultipartHeaders& headers) = 0;
    // The next bytes of the current part's content; any number of calls, none for no content.
    virtual void partContent(std::string_view bytes) = 0;
    virtual void endPart() = 0;
};

// The boundary parameter of a multipart/form-data Content-Type; nullopt when there is none.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Splits a multipart body (RFC 2046) that arrives in pieces of any size, handing each part's
// content on as it comes; only a delimiter that may straddle two pieces and a part's header
// block are held back. Lines end in CR LF; a body written with bare LF is accepted too, the style
// being taken from each part's header block. The preamble before the first delimiter and the
// epilogue after the closing one are ignored.
class MultipartStream {
  public:
    // Both are held in memory until they end, so a body cannot make them grow without bound.
    static constexpr size_t kMaxHeaderBlock = 64 * 1024;
    static constexpr size_t kMaxDelimiterPadding = 64 * 1024;

    MultipartStream(std::string_view boundary, MultipartReceiver& receiver);

    // Answers false once the body is known not to follow the format; later pieces are ignored.
    bool feed(std::string_view bytes);
    // The body ended: answers true when it was complete, up to the closing delimiter.
    bool finish();
    // Why the body was refused; empty while it is not.
    const std::string& error() const { return error_; }

  private:
    enum class State { Preamble, AfterDelimiter, Padding, Headers, Content, Done, Failed };
    enum class Verdict { Delimiter, NotDelimiter, NeedMore, TooLong };

    void process(bool atEnd);
    // Each step answers false when it needs more bytes (or the stream stopped).
    bool preamble(bool atEnd);
    bool afterDelimiter(bool atEnd);
    bool padding(bool atEnd);
    bool headers(bool atEnd);
    void headerLine(std::string_view line);
    bool content(bool atEnd);
    Verdict endsContent(size_t after, bool atEnd, size_t& padded) const;
    void emitContent(size_t count);
    bool fail(std::string error);

    MultipartReceiver& receiver_;
    const std::string delimiter_;  // "--" and the boundary
    std::string contentEnd_;       // the line end and the delimiter that end a part
    std::string pending_;          // bytes that arrived and were not dealt with yet
    State state_ = State::Preamble;
    size_t paddingBytes_ = 0;
    size_t headerBytes_ = 0;  // of the header block, in lines already taken from pending_
    // In a header block: bytes of pending_ known to hold no line end. In content: padding
    // already seen after the candidate delimiter waiting at the front.
    size_t scanned_ = 0;
    MultipartHeaders part_;
    std::string error_;
};
