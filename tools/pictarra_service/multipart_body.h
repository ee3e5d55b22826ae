#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One part of a multipart/form-data body. The content points into the body that was parsed.
struct MultipartPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string_view content;
};

// The boundary parameter of a multipart/form-data Content-Type; nullopt when there is none.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Splits a multipart body (RFC 2046). Lines end in CR LF; a body written with bare LF is
// accepted too, the style being taken from each part's header block. Answers false with the
// reason when the body does not follow the format.
bool parseMultipart(std::string_view body, std::string_view boundary,
                    std::vector<MultipartPart>& parts, std::string& error);
