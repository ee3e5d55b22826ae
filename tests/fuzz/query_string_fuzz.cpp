// Feeds arbitrary bytes to the query-string helpers and checks what must always hold.
#include "StringFns.h"
#include "html_fn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Decoding only ever shortens the text.
    if (URLDecode(text).size() > text.size()) {
        std::abort();
    }
    QList<QByteArray> lines;
    QueryStringToList(text, lines);
    for (const QByteArray& line : lines) {
        // Every name=value pair stays on one line.
        if (line.contains('\r') || line.contains('\n')) {
            std::abort();
        }
    }
    QueryValue(lines, "error_type");
    QueryValue(lines, "duration");
    return 0;
}
