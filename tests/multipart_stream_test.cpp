// The upload endpoint's multipart reader (tools/pictarra_service/multipart_stream): a body must
// come out the same however the network cut it into pieces.
#include "multipart_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every body below spells its delimiter as "--XyZ" to match this.
constexpr char kBoundary[] = "XyZ";

// The header fields the reader reports plus the content collected for the part. The defaulted ==
// lets whole outcomes be compared.
struct Part {
    std::string name, filename, contentType, content;
    bool operator==(const Part&) const = default;
};

// What the reader made of a body: the parts it ended, and whether and why it refused the body.
struct Outcome {
    std::vector<Part> parts;
    // The result of finish(). parse expects it to be true exactly when error is empty.
    bool complete = false;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

// Escapes CR and LF so that line ends show in failure output, and cuts long content to 200
// characters plus "...".
std::string visible(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Found by gtest through argument-dependent lookup, so failed EXPECT_EQ on outcomes prints parts
// and error readably.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.complete ? "complete" : "refused: " + outcome.error);
    for (const Part& part : outcome.parts) {
        *out << "\n  [" << part.name << "|" << part.filename << "|" << part.contentType << "] "
             << visible(part.content);
    }
}

// Keeps the parts that ended; content must only come inside a part.
class Recorder : public MultipartReceiver {
  public:
    // current_ is set only between beginPart and endPart, so a set value here means the reader
    // nested a part.
    void beginPart(const MultipartHeaders& headers) override {
        EXPECT_FALSE(current_) << "a part begins inside another";
        current_ = Part{headers.name, headers.filename, headers.contentType, ""};
    }
    void partContent(std::string_view bytes) override {
        ASSERT_TRUE(current_) << "content outside a part";
        // The reader is expected never to hand on an empty chunk.
        EXPECT_FALSE(bytes.empty());
        current_->content += bytes;
    }
    // Only ended parts reach parts, so a refused body lists just the parts whose delimiter was
    // seen before the error.
    void endPart() override {
        ASSERT_TRUE(current_) << "a part ends that did not begin";
        parts.push_back(*current_);
        current_.reset();
    }

    std::vector<Part> parts;
    // Content received so far, ended parts and the current one.
    size_t contentBytes() const {
        size_t total = current_ ? current_->content.size() : 0;
        for (const Part& part : parts) {
            total += part.content.size();
        }
        return total;
    }

  private:
    std::optional<Part> current_;
};

// Uses a fresh stream per call. Once feed returns false, every later feed must also return false.
// finish is still called after a refusal and must then report failure with a non-empty error.
Outcome parse(const std::vector<std::string_view>& pieces) {
    Recorder recorder;
    MultipartStream stream(kBoundary, recorder);
    bool refused = false;
    for (std::string_view piece : pieces) {
        const bool fed = stream.feed(piece);
        EXPECT_FALSE(refused && fed) << "a refused body is not taken again";
        refused = !fed;
    }
    Outcome outcome;
    outcome.complete = stream.finish();
    outcome.error = stream.error();
    EXPECT_EQ(outcome.complete, outcome.error.empty()) << outcome.error;
    EXPECT_FALSE(refused && outcome.complete) << "refused while fed, complete at the end";
    outcome.parts = std::move(recorder.parts);
    return outcome;
}

// Views into body, which must outlive the pieces. One-byte pieces make every step of the reader
// cross a piece boundary.
std::vector<std::string_view> bytewise(std::string_view body) {
    std::vector<std::string_view> pieces;
    for (size_t i = 0; i < body.size(); ++i) {
        pieces.push_back(body.substr(i, 1));
    }
    return pieces;
}

// Every position for a small body. A large one is long runs of one byte: around every place
// where the byte changes, and a few inside the runs.
std::vector<size_t> splitPositions(std::string_view body) {
    std::vector<size_t> positions;
    for (size_t i = 0; i <= body.size(); ++i) {
        // Scans j from max(i-16, 1) to min(i+16, size-1) for body[j] != body[j-1]. A change at
        // j=100 thus selects positions 84 to 116.
        const auto nearChange = [&] {
            const size_t from = i > 16 ? i - 16 : 1;
            for (size_t j = from; j < body.size() && j <= i + 16; ++j) {
                if (body[j] != body[j - 1]) {
                    return true;
                }
            }
            return false;
        };
        if (body.size() <= 4096 || i % 4099 == 0 || i == body.size() || nearChange()) {
            positions.push_back(i);
        }
    }
    return positions;
}

struct Case {
    const char* what;
    std::string body;
    Outcome expected;
};

// The body whole, byte by byte, and in two pieces split at each position, must all give the
// expected outcome.
void expectAtEverySplit(const Case& c) {
    const std::string_view body = c.body;
    EXPECT_EQ(parse({body}), c.expected) << c.what << ", whole";
    EXPECT_EQ(parse(bytewise(body)), c.expected) << c.what << ", byte by byte";
    for (size_t at : splitPositions(body)) {
        const Outcome split = parse({body.substr(0, at), body.substr(at)});
        if (split != c.expected) {
            ADD_FAILURE() << c.what << ", split at " << at << ": " << testing::PrintToString(split)
                          << "\nexpected " << testing::PrintToString(c.expected);
            return;
        }
    }
}

Outcome complete(std::vector<Part> parts) {
    return {std::move(parts), true, ""};
}

Outcome refused(const std::string& error, std::vector<Part> parts = {}) {
    return {std::move(parts), false, error};
}

Part filePart(const std::string& content) {
    return {"file", "a.jpg", "image/jpeg", content};
}

// The eol ends each header line and, doubled, ends the header block.
std::string fileHeaders(const std::string& eol) {
    return "Content-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"" + eol +
           "Content-Type: image/jpeg" + eol + eol;
}

// One file part, with the given line end throughout.
std::string oneFile(const std::string& content, const std::string& eol = "\r\n") {
    // The eol before the closing delimiter belongs to the delimiter, so content comes back exactly
    // as given.
    return "--XyZ" + eol + fileHeaders(eol) + content + eol + "--XyZ--" + eol;
}

TEST(MultipartStream, ReadsWellFormedBodiesHoweverTheyArrive) {
    // Delimiter look-alikes inside the content of a CR LF part: none may end it.
    const std::string lookAlikes =
        "--XyZ\r\n"            // not after a line end
        "a\r\n--XyZX"          // longer boundary
        "\r\n--XyZ-b"          // one dash only
        "\r\n--XyZ \tc"        // padding, then text
        "\n--XyZ\r\n"          // bare LF in a CR LF part
        "\r\n--Xy\r\n"         // shorter boundary
        "\r\n--XyZ\rd"         // CR without LF
        "\r\n\r\n--XyZ\r\r\n"  // CR CR LF
        "\r";
    // In the per-part style case, the first block ends in CR LF, so "\n--XyZ\r\n" is content. The
    // second ends in a bare LF, so "\n--XyZ" closes it and the CR stays in its content. In the
    // preamble case, text before the first delimiter at a line start is skipped, and text after
    // the closing delimiter is ignored.
    const Case cases[] = {
        {"two parts, CR LF",
         "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nSea\r\n--XyZ\r\n" +
             fileHeaders("\r\n") + "JPEG\r\n--XyZ--\r\n",
         complete({{"title", "", "", "Sea"}, filePart("JPEG")})},
        {"two parts, bare LF",
         "--XyZ\nContent-Disposition: form-data; name=\"title\"\n\nSea\n--XyZ\n" +
             fileHeaders("\n") + "JPEG\n--XyZ--\n",
         complete({{"title", "", "", "Sea"}, filePart("JPEG")})},
        {"each part's style from its header block",
         "--XyZ\r\nA: 1\r\n\r\none\n--XyZ\r\ntwo\r\n--XyZ\nB: 2\r\n\ntwo\r\n--XyZ--",
         complete({{"", "", "", "one\n--XyZ\r\ntwo"}, {"", "", "", "two\r"}})},
        {"a later boundary line with text after it is content",
         "--XyZ\n\none\n--XyZ\n\ntwo\n--XyZ x\n\n--XyZ--",
         complete({{"", "", "", "one"}, {"", "", "", "two\n--XyZ x\n"}})},
        {"preamble and epilogue",
         "junk --XyZ\r\nmore\n--XyZ\n\nA\n--XyZ--epilogue\n--XyZ\n\nB\n--XyZ--",
         complete({{"", "", "", "A"}})},
        {"a line end before the first delimiter", "\n--XyZ\n\nA\n--XyZ--",
         complete({{"", "", "", "A"}})},
        {"padding after delimiters",
         "--XyZ \t\r\nContent-Disposition: form-data; name=file\r\n\r\nabc\r\n--XyZ\t\n\r\ndef"
         "\r\n--XyZ--",
         complete({{"file", "", "", "abc"}, {"", "", "", "def"}})},
        {"no parts, only the closing delimiter", "--XyZ--", complete({})},
        {"empty content", oneFile(""), complete({filePart("")})},
        {"content of line ends only", oneFile("\r\n\r\n"), complete({filePart("\r\n\r\n")})},
        {"look-alikes of the delimiter", oneFile(lookAlikes), complete({filePart(lookAlikes)})},
        {"a bare LF part keeps the CR before its delimiter", oneFile("abc\r", "\n"),
         complete({filePart("abc\r")})},
        {"header names in any case, quoted values",
         "--XyZ\r\ncontent-DISPOSITION:form-data; filename=\"a;b \\\"c\\\".jpg\"; name=file\r\n"
         "X-Other: 1\r\nCONTENT-TYPE:  image/png \r\n\r\nPNG\r\n--XyZ--",
         complete({{"file", "a;b \"c\".jpg", "image/png", "PNG"}})},
    };
    for (const Case& c : cases) {
        expectAtEverySplit(c);
    }
}

TEST(MultipartStream, RefusesMalformedBodiesHoweverTheyArrive) {
    // The part that ended before the body broke off. Refused outcomes still report such parts.
    const Part one{"", "", "", "one"};
    const Case cases[] = {
        {"empty body", "", refused("the body does not start with the boundary")},
        {"no delimiter at a line start", "hello --XyZ\r\n\r\nx\r --XyZ--",
         refused("the body does not start with the boundary")},
        {"another boundary", "--XyW\r\n\r\nx\r\n--XyW--",
         refused("the body does not start with the boundary")},
        {"ends after the delimiter", "--XyZ", refused("a boundary line is followed by other text")},
        {"ends after one dash", "--XyZ-", refused("a boundary line is followed by other text")},
        {"one dash then text", "--XyZ-x\r\n", refused("a boundary line is followed by other text")},
        {"text after a boundary line", "--XyZ x\r\n\r\nx\r\n--XyZ--",
         refused("a boundary line is followed by other text")},
        {"CR without LF after a boundary", "--XyZ\rx\n\nx\n--XyZ--",
         refused("a boundary line is followed by other text")},
        {"ends after the padding", "--XyZ  \r",
         refused("a boundary line is followed by other text")},
        {"every line end doubled into CR CR LF",
         "--XyZ\r\r\n" + fileHeaders("\r\r\n") + "x\r\r\n--XyZ--\r\r\n",
         refused("a boundary line is followed by other text")},
        {"text after a later boundary line", "--XyZ\n\none\n--XyZ x\n",
         // That line is content, so the part never ends.
         refused("the closing boundary is missing")},
        {"headers do not end", "--XyZ\r\nContent-Type: image/jpeg",
         refused("a part's headers do not end")},
        {"header line without a colon", "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--",
         refused("malformed part header line \"no colon here\"")},
        {"no closing boundary", "--XyZ\r\n\r\none\r\n--XyZ\r\n\r\ntwo",
         refused("the closing boundary is missing", {one})},
        {"ends right after a delimiter in content", "--XyZ\r\n\r\nabc\r\n--XyZ",
         refused("the closing boundary is missing")},
        {"ends after one dash in content", "--XyZ\r\n\r\nabc\r\n--XyZ-",
         refused("the closing boundary is missing")},
        {"ends after padding and CR in content", "--XyZ\r\n\r\nabc\r\n--XyZ \r",
         refused("the closing boundary is missing")},
        {"a bare LF delimiter ending a CR LF part", "--XyZ\r\n\r\nabc\n--XyZ--",
         refused("the closing boundary is missing")},
    };
    for (const Case& c : cases) {
        expectAtEverySplit(c);
    }
}

// The header block and the padding after a delimiter are held until they end, so they are
// bounded; a delimiter or a look-alike right at the bound still counts as before.
TEST(MultipartStream, BoundsWhatItHoldsBack) {
    constexpr size_t kHeaderLimit = MultipartStream::kMaxHeaderBlock;
    constexpr size_t kPaddingLimit = MultipartStream::kMaxDelimiterPadding;
    // "X-Long: " and the line's CR LF, and the blank line.
    const auto longHeader = [](size_t blockSize) {
        // The fixed bytes are "X-Long: " (8), the line's CR LF (2) and the blank line's CR LF (2),
        // 12 in all. So blockSize-12 letters make a block of exactly blockSize. The leading
        // delimiter line is not counted.
        return "--XyZ\r\nX-Long: " + std::string(blockSize - 12, 'a') + "\r\n\r\nx\r\n--XyZ--";
    };
    const std::string headersTooLong =
        "a part's headers are longer than " + std::to_string(kHeaderLimit) + " bytes";
    const std::string paddingTooLong =
        "a boundary is followed by more than " + std::to_string(kPaddingLimit) + " spaces or tabs";
    // Exactly the limit. Over-limit cases add one more space or tab.
    const std::string spaces(kPaddingLimit, ' ');
    const Case cases[] = {
        {"a header block at the limit", longHeader(kHeaderLimit), complete({{"", "", "", "x"}})},
        {"a header block over the limit", longHeader(kHeaderLimit + 1), refused(headersTooLong)},
        {"a header line over the limit that never ends",
         "--XyZ\r\nX-Long: " + std::string(kHeaderLimit, 'a'), refused(headersTooLong)},
        {"a header block over the limit after a wrong line",
         "--XyZ\r\nwrong\r\nX-Long: " + std::string(kHeaderLimit, 'a'),
         refused("malformed part header line \"wrong\"")},
        {"padding at the limit after the first delimiter",
         "--XyZ" + spaces + "\r\n\r\nx\r\n--XyZ--", complete({{"", "", "", "x"}})},
        {"padding over the limit after the first delimiter",
         "--XyZ " + spaces + "\r\n\r\nx\r\n--XyZ--", refused(paddingTooLong)},
        {"padding at the limit ending a part",
         "--XyZ\r\n\r\nx\r\n--XyZ" + spaces + "\r\n\r\ny\r\n--XyZ--",
         complete({{"", "", "", "x"}, {"", "", "", "y"}})},
        {"a look-alike padded to the limit is content",
         "--XyZ\r\n\r\nx\r\n--XyZ" + spaces + "y\r\n--XyZ--",
         complete({{"", "", "", "x\r\n--XyZ" + spaces + "y"}})},
        {"a look-alike padded over the limit",
         "--XyZ\r\n\r\nx\r\n--XyZ\t" + spaces + "y\r\n--XyZ--", refused(paddingTooLong)},
    };
    for (const Case& c : cases) {
        expectAtEverySplit(c);
    }
}

// Content is handed on as it arrives: only bytes that may begin a delimiter wait for the next
// piece, so a large file never sits in memory.
TEST(MultipartStream, HandsContentOnAsItArrives) {
    Recorder recorder;
    MultipartStream stream(kBoundary, recorder);
    ASSERT_TRUE(stream.feed("--XyZ\r\n" + fileHeaders("\r\n")));
    // Each piece is 4096 bytes. Its trailing "\r\n-" is held back, and the previous piece's held
    // bytes are released once the next one starts with 'j'. After all 256 pieces, fed is 1048576
    // and content is 1048573.
    const std::string piece = std::string(4093, 'j') + "\r\n-";
    size_t fed = 0;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(stream.feed(piece));
        fed += piece.size();
        // "\r\n-" may begin the delimiter; it turns out to be content with the next piece.
        EXPECT_EQ(recorder.contentBytes(), fed - 3) << "piece " << i;
    }
    // "\r\n--XyZ" is now complete but still held, since padding, "--" or other text could follow.
    ASSERT_TRUE(stream.feed("-XyZ"));
    EXPECT_EQ(recorder.contentBytes(), fed - 3) << "a whole delimiter waits for what follows";
    // The closing "--" turns the held bytes into the delimiter. The part ends with exactly the
    // letters and inner line ends, without the last CR LF.
    ASSERT_TRUE(stream.feed("--"));
    EXPECT_TRUE(stream.finish());
    ASSERT_EQ(recorder.parts.size(), 1u);
    EXPECT_EQ(recorder.parts[0].content.size(), fed - 3) << "the last CR LF is the delimiter's";
}

TEST(MultipartStream, FindsTheBoundaryInTheContentType) {
    struct BoundaryCase {
        const char* contentType;
        std::optional<std::string> boundary;
    };
    // Expected results: the type and parameter name match in any case, and a quoted value may hold
    // ';' and spaces. A missing or empty boundary, another multipart subtype, a non-multipart type
    // or an empty header give nullopt.
    const BoundaryCase cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
        {"multipart/form-data; charset=utf-8; boundary=\"a;b c\"", "a;b c"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"image/jpeg; boundary=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const BoundaryCase& c : cases) {
        EXPECT_EQ(multipartBoundary(c.contentType), c.boundary) << c.contentType;
    }
}

}  // namespace
