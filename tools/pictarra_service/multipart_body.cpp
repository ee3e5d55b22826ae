/*
 * Parses a multipart/form-data request body into its parts. multipartBoundary takes the boundary
 * from the Content-Type header. parseMultipart then walks the delimiter lines, reads each part's
 * headers through readHeaders and finds where that part's content ends. LF and CRLF line ends are
 * both accepted, chosen per part by the blank line that ends its headers.
 */
#include "multipart_body.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Strips one pair of surrounding quotes and drops each backslash that escapes a character, so
// "a\"b" in quotes becomes a"b. A backslash right before the closing quote is kept as a plain
// character.
std::string unquote(std::string_view value) {
    value = trim(value);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return std::string(value);
    }
    std::string result;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        result += value[i];
    }
    return result;
}

// The value of a "; key=value" parameter of a header value, e.g. name in Content-Disposition.
std::optional<std::string> headerParameter(std::string_view value, std::string_view key) {
    // Walks the parameters after each ';', and the first whose key matches, ignoring case and
    // spaces, wins. For form-data; name="f;1" the quote tracking keeps f;1 together. Whole keys
    // are compared, so "filename" never answers for "name". A parameter without '=' is skipped.
    size_t start = value.find(';');
    while (start != std::string_view::npos) {
        // A quoted value may hold ';', so find the end of this parameter by hand.
        size_t end = start + 1;
        bool quoted = false;
        while (end < value.size() && (quoted || value[end] != ';')) {
            if (value[end] == '"') {
                quoted = !quoted;
            } else if (value[end] == '\\' && quoted) {
                ++end;
            }
            ++end;
        }
        const std::string_view parameter = value.substr(start + 1, end - start - 1);
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            lower(trim(parameter.substr(0, equals))) == lower(key)) {
            return unquote(parameter.substr(equals + 1));
        }
        // end sits on the next ';', which starts the next parameter.
        start = end < value.size() ? end : std::string_view::npos;
    }
    return std::nullopt;
}

// After a delimiter: "--" closes the body, otherwise optional padding and a line end follow.
// Answers the position after that line end, or npos.
size_t afterDelimiterLine(std::string_view body, size_t pos) {
    // Any other character, such as a '\r' not followed by '\n', gives npos.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) {
        ++pos;
    }
    if (body.substr(pos, 2) == "\r\n") {
        return pos + 2;
    }
    if (body.substr(pos, 1) == "\n") {
        return pos + 1;
    }
    return std::string_view::npos;
}

// Reads header lines up to the blank one and leaves pos on the first byte of content. crlf tells
// whether that blank line ended in "\r\n". Only Content-Disposition and Content-Type are kept, and
// a repeated one overwrites the earlier value.
bool readHeaders(std::string_view body, size_t& pos, MultipartPart& part, bool& crlf,
                 std::string& error) {
    while (true) {
        const size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) {
            error = "a part's headers do not end";
            return false;
        }
        std::string_view line = body.substr(pos, end - pos);
        crlf = !line.empty() && line.back() == '\r';
        if (crlf) {
            line.remove_suffix(1);
        }
        pos = end + 1;
        if (line.empty()) {
            return true;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "malformed part header line \"" + std::string(line) + "\"";
            return false;
        }
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            part.name = headerParameter(value, "name").value_or("");
            part.filename = headerParameter(value, "filename").value_or("");
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    const size_t semicolon = contentType.find(';');
    if (lower(trim(contentType.substr(0, semicolon))) != "multipart/form-data") {
        return std::nullopt;
    }
    std::optional<std::string> boundary = headerParameter(contentType, "boundary");
    if (boundary && boundary->empty()) {
        return std::nullopt;
    }
    return boundary;
}

bool parseMultipart(std::string_view body, std::string_view boundary,
                    std::vector<MultipartPart>& parts, std::string& error) {
    const std::string delimiter = "--" + std::string(boundary);
    // The first delimiter starts the body or a line of its own (after an ignored preamble).
    size_t pos = 0;
    // A body that starts with the delimiter needs no search. Otherwise the first "\n--boundary"
    // ends the preamble, and ++pos steps past that '\n'.
    if (body.substr(0, delimiter.size()) != delimiter) {
        pos = body.find("\n" + delimiter);
        if (pos == std::string_view::npos) {
            error = "the body does not start with the boundary";
            return false;
        }
        ++pos;
    }
    pos += delimiter.size();
    while (true) {
        // "--" right after a delimiter marks the closing one, and any epilogue after it is
        // ignored.
        if (body.substr(pos, 2) == "--") {
            return true;
        }
        pos = afterDelimiterLine(body, pos);
        if (pos == std::string_view::npos) {
            error = "a boundary line is followed by other text";
            return false;
        }
        MultipartPart part;
        bool crlf = true;
        if (!readHeaders(body, pos, part, crlf, error)) {
            return false;
        }
        // The content runs to the next line end that is followed by the delimiter and then by
        // "--" or a line end; the line end belongs to the delimiter.
        const std::string next = (crlf ? "\r\n" : "\n") + delimiter;
        size_t end = pos;
        // A match followed by other text, such as "--boundaryX" when the boundary is "boundary",
        // belongs to the content, so the search goes on one byte further.
        while (true) {
            end = body.find(next, end);
            if (end == std::string_view::npos) {
                error = "the closing boundary is missing";
                return false;
            }
            const size_t after = end + next.size();
            if (body.substr(after, 2) == "--" ||
                afterDelimiterLine(body, after) != std::string_view::npos) {
                break;
            }
            ++end;
        }
        part.content = body.substr(pos, end - pos);
        parts.push_back(std::move(part));
        // pos lands just after the delimiter, where the loop checks for "--" or a line end.
        pos = end + next.size();
    }
}
