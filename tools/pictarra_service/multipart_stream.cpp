/*
 * Splits a multipart/form-data body that arrives in pieces into parts handed to a
 * MultipartReceiver, and reads the boundary out of a Content-Type value. feed() appends each piece
 * to pending_ and process() runs a state machine: Preamble skips to the first delimiter,
 * AfterDelimiter tells the closing "--" from a new part, Padding takes spaces or tabs and the line
 * end, Headers collects lines into part_, and Content passes bytes on until a real delimiter. Each
 * step removes what it has dealt with from the front of pending_ and answers false when it must
 * wait; finish() reruns the steps with atEnd set so waiting turns into a verdict.
 */
#include "multipart_stream.h"

#include <algorithm>
#include <cctype>

namespace {

// Lowercases each byte; the cast to unsigned char keeps bytes above 127 from reaching std::tolower
// as negative values.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return result;
}

bool isPadding(char c) {
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed, so a stray CR stays part of the text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isPadding(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isPadding(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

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
    // Starts at the first ';', so the header's main value, such as form-data, is never taken for a
    // parameter.
    size_t start = value.find(';');
    while (start != std::string_view::npos) {
        // A quoted value may hold ';', so find the end of this parameter by hand.
        size_t end = start + 1;
        bool quoted = false;
        // Inside quotes a ';' does not end the parameter, and a backslash skips the character
        // after it so an escaped quote does not close the quotes.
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
        // The whole key is compared, case aside, so looking for name does not match filename=.
        if (equals != std::string_view::npos &&
            lower(trim(parameter.substr(0, equals))) == lower(key)) {
            return unquote(parameter.substr(equals + 1));
        }
        // end stopped on the next unquoted ';' or at the end; from that ';' the next parameter is
        // read.
        start = end < value.size() ? end : std::string_view::npos;
    }
    return std::nullopt;
}

// How many bytes at the end of text may be the start of pattern, cut off by the end of a piece.
size_t partialMatch(std::string_view text, std::string_view pattern) {
    // Starts one below the pattern length because a whole match would already have been found by
    // the caller's find. E.g. pattern "\n--ab" and text ending in "\n--a": size 4 matches, so 4
    // bytes are held for the next piece. pattern is never empty here, since contentEnd_ always
    // holds a line end and "--".
    for (size_t size = std::min(text.size(), pattern.size() - 1); size > 0; --size) {
        if (text.ends_with(pattern.substr(0, size))) {
            return size;
        }
    }
    return 0;
}

// Built once from the limit and shared by the padding step and the content step.
const std::string kPaddingTooLong = "a boundary is followed by more than " +
                                    std::to_string(MultipartStream::kMaxDelimiterPadding) +
                                    " spaces or tabs";

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    const size_t semicolon = contentType.find(';');
    // With no ';' substr takes the whole value; the media type is compared without case or
    // surrounding padding.
    if (lower(trim(contentType.substr(0, semicolon))) != "multipart/form-data") {
        return std::nullopt;
    }
    std::optional<std::string> boundary = headerParameter(contentType, "boundary");
    // An empty boundary counts as none.
    if (boundary && boundary->empty()) {
        return std::nullopt;
    }
    return boundary;
}

// contentEnd_ starts with a bare LF so the first delimiter is found after either CR LF or LF in
// the preamble; the header block later sets it to the part's own line end.
MultipartStream::MultipartStream(std::string_view boundary, MultipartReceiver& receiver)
    : receiver_(receiver),
      delimiter_("--" + std::string(boundary)),
      // The first delimiter starts the body or a line of its own: with a line end put before
      // the body, both are a line end followed by the delimiter.
      contentEnd_("\n" + delimiter_),
      pending_("\n") {}

bool MultipartStream::feed(std::string_view bytes) {
    // Once stopped, pieces are ignored: bytes after the closing delimiter are epilogue and answer
    // true, bytes after a failure answer false.
    if (state_ == State::Done || state_ == State::Failed) {
        return state_ == State::Done;
    }
    pending_.append(bytes);
    process(false);
    return state_ != State::Failed;
}

// May be called after Done or Failed; it then only reports.
bool MultipartStream::finish() {
    if (state_ != State::Done && state_ != State::Failed) {
        process(true);
    }
    return state_ == State::Done;
}

// Steps run until one waits for bytes; fail() answers true so the loop comes round to Failed,
// which, like Done, drops whatever is still pending.
void MultipartStream::process(bool atEnd) {
    bool more = true;
    while (more) {
        switch (state_) {
            case State::Preamble:
                more = preamble(atEnd);
                break;
            case State::AfterDelimiter:
                more = afterDelimiter(atEnd);
                break;
            case State::Padding:
                more = padding(atEnd);
                break;
            case State::Headers:
                more = headers(atEnd);
                break;
            case State::Content:
                more = content(atEnd);
                break;
            case State::Done:
            case State::Failed:
                pending_.clear();
                more = false;
                break;
        }
    }
}

bool MultipartStream::preamble(bool atEnd) {
    // Bytes before the delimiter are preamble and are discarded.
    const size_t found = pending_.find(contentEnd_);
    if (found == std::string::npos) {
        if (atEnd) {
            return fail("the body does not start with the boundary");
        }
        // Keeps only a tail that may be the start of the delimiter, so a long preamble does not
        // pile up. E.g. with boundary b and pending_ ending in "\n-", those two bytes stay.
        pending_.erase(0, pending_.size() - partialMatch(pending_, contentEnd_));
        return false;
    }
    pending_.erase(0, found + contentEnd_.size());
    state_ = State::AfterDelimiter;
    return true;
}

// After a delimiter: "--" closes the body, otherwise optional padding and a line end follow.
bool MultipartStream::afterDelimiter(bool atEnd) {
    // Until two bytes are known, a lone "-" may still become the closing "--"; at the end it falls
    // through to Padding, which refuses it as other text.
    if (!atEnd && (pending_.empty() || (pending_ == "-"))) {
        return false;
    }
    if (pending_.starts_with("--")) {
        state_ = State::Done;
        return true;
    }
    // Padding is counted across pieces, so the count restarts for each delimiter line.
    paddingBytes_ = 0;
    state_ = State::Padding;
    return true;
}

bool MultipartStream::padding(bool atEnd) {
    const auto end = std::find_if_not(pending_.begin(), pending_.end(), isPadding);
    paddingBytes_ += static_cast<size_t>(end - pending_.begin());
    pending_.erase(pending_.begin(), end);
    if (paddingBytes_ > kMaxDelimiterPadding) {
        return fail(kPaddingTooLong);
    }
    // A lone CR may be the start of CR LF, so it waits for the next byte unless the body has
    // ended.
    if (pending_.empty() || pending_ == "\r") {
        if (!atEnd) {
            return false;
        }
    } else if (pending_.front() == '\n' || pending_.starts_with("\r\n")) {
        pending_.erase(0, pending_.front() == '\n' ? 1 : 2);
        // Starts a fresh part so headers of the previous part do not carry over.
        part_ = {};
        headerBytes_ = 0;
        scanned_ = 0;
        state_ = State::Headers;
        return true;
    }
    return fail("a boundary line is followed by other text");
}

bool MultipartStream::headers(bool atEnd) {
    // The search resumes past scanned_, the bytes already known to hold no LF, so a line arriving
    // in many small pieces is not rescanned from its start each time.
    const size_t end = pending_.find('\n', scanned_);
    if (end == std::string::npos) {
        // headerBytes_ counts the lines already removed, so this sum is all of the block held so
        // far.
        if (headerBytes_ + pending_.size() > kMaxHeaderBlock) {
            return fail("a part's headers are longer than " + std::to_string(kMaxHeaderBlock) +
                        " bytes");
        }
        if (atEnd) {
            return fail("a part's headers do not end");
        }
        scanned_ = pending_.size();
        return false;
    }
    // pending_ starts at this line, so end + 1 is the line's length with its LF.
    headerBytes_ += end + 1;
    if (headerBytes_ > kMaxHeaderBlock) {
        return fail("a part's headers are longer than " + std::to_string(kMaxHeaderBlock) +
                    " bytes");
    }
    std::string_view line(pending_.data(), end);
    // The line end of the blank line that closes the block is the part's style.
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) {
        line.remove_suffix(1);
    }
    if (!line.empty()) {
        headerLine(line);
        // A malformed line has failed the stream; returning true lets process() reach Failed.
        if (state_ == State::Failed) {
            return true;
        }
        pending_.erase(0, end + 1);
        scanned_ = 0;
        return true;
    }
    pending_.erase(0, end + 1);
    scanned_ = 0;
    // The part now ends at its own line-end style: after a CR LF block a bare LF before the
    // delimiter is content, and after an LF block a CR before the delimiter stays in the content.
    contentEnd_ = (crlf ? "\r\n" : "\n") + delimiter_;
    // beginPart comes only after the blank line, so the receiver gets the headers complete.
    receiver_.beginPart(part_);
    state_ = State::Content;
    return true;
}

void MultipartStream::headerLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        fail("malformed part header line \"" + std::string(line) + "\"");
        return;
    }
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
        // Missing name or filename parameters read as empty; a second Content-Disposition replaces
        // the first.
        part_.name = headerParameter(value, "name").value_or("");
        part_.filename = headerParameter(value, "filename").value_or("");
    } else if (name == "content-type") {
        // Only these two headers are kept; any other is read and dropped.
        part_.contentType = value;
    }
}

// The content runs to the next line end that is followed by the delimiter and then by "--" or
// a line end; the line end belongs to the delimiter. Look-alikes are content.
bool MultipartStream::content(bool atEnd) {
    size_t from = 0;
    while (true) {
        const size_t found = pending_.find(contentEnd_, from);
        if (found == std::string::npos) {
            if (atEnd) {
                return fail("the closing boundary is missing");
            }
            // All but a tail that may begin contentEnd_ goes to the receiver now, so content is
            // never held beyond that tail.
            emitContent(pending_.size() - partialMatch(pending_, contentEnd_));
            scanned_ = 0;
            return false;
        }
        // A candidate left waiting for more bytes is at the front; its padding is not read again.
        size_t padded = found == 0 ? scanned_ : 0;
        switch (endsContent(found + contentEnd_.size(), atEnd, padded)) {
            case Verdict::Delimiter:
                // The line end and delimiter are removed; the padding and line end after them are
                // left to the Padding step, which counts padding afresh.
                emitContent(found);
                receiver_.endPart();
                pending_.erase(0, contentEnd_.size());
                state_ = State::AfterDelimiter;
                return true;
            case Verdict::NeedMore:
                // Content before the candidate is handed on so the candidate sits at the front,
                // where the next call finds it at 0 and takes its padding count from scanned_.
                emitContent(found);
                scanned_ = padded;
                return false;
            case Verdict::TooLong:
                return fail(kPaddingTooLong);
            case Verdict::NotDelimiter:
                // A look-alike stays in pending_ and the search moves on by one byte, so a real
                // delimiter overlapping it is still found.
                from = found + 1;
                break;
        }
    }
}

// Whether a candidate, whose delimiter is followed by padded spaces or tabs already seen, ends
// the content; padded comes back with the spaces or tabs seen now.
MultipartStream::Verdict MultipartStream::endsContent(size_t after, bool atEnd,
                                                      size_t& padded) const {
    // Where the bytes needed for a verdict have not come, the body's end decides: at the end a
    // cut-off candidate is content.
    const Verdict unknown = atEnd ? Verdict::NotDelimiter : Verdict::NeedMore;
    // A '-' right after the delimiter makes a closing delimiter only when a second '-' follows;
    // any other byte there makes the candidate content.
    if (after < pending_.size() && pending_[after] == '-') {
        if (after + 1 == pending_.size()) {
            return unknown;
        }
        return pending_[after + 1] == '-' ? Verdict::Delimiter : Verdict::NotDelimiter;
    }
    // Skips the padding counted on an earlier call. E.g. 3 spaces seen before and 2 more now: pos
    // scans from after + 3 and padded becomes 5.
    size_t pos = after + padded;
    while (pos < pending_.size() && isPadding(pending_[pos])) {
        ++pos;
    }
    padded = pos - after;
    if (padded > kMaxDelimiterPadding) {
        return Verdict::TooLong;
    }
    // A lone CR at the end may still be followed by LF.
    if (pos == pending_.size() || (pending_[pos] == '\r' && pos + 1 == pending_.size())) {
        return unknown;
    }
    return pending_[pos] == '\n' || pending_.compare(pos, 2, "\r\n") == 0 ? Verdict::Delimiter
                                                                          : Verdict::NotDelimiter;
}

// Zero bytes are not passed on, so a part with no content gets no partContent call.
void MultipartStream::emitContent(size_t count) {
    if (count > 0) {
        receiver_.partContent(std::string_view(pending_.data(), count));
        pending_.erase(0, count);
    }
}

// Answers true so a step can return fail() and process() goes on to the Failed state.
bool MultipartStream::fail(std::string error) {
    error_ = std::move(error);
    state_ = State::Failed;
    return true;
}
