// Feeds arbitrary bytes to the CSV reader and checks what must always hold.
#include "csv_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const TCsvTable table = ReadCsv(bytes);
    const qsizetype lineEnds = bytes.count('\n') + bytes.count('\r');
    int lastLine = 0;
    QList<QStringList> records;
    for (const TCsvRecord& record : table.Records) {
        // Records come in the order of their lines, each with a field at least, on a line the
        // file has.
        if (record.Line <= lastLine || record.Fields.isEmpty() || record.Line > lineEnds + 1) {
            std::abort();
        }
        lastLine = record.Line;
        records.append(record.Fields);
    }
    for (const TCsvError& error : table.Errors) {
        if (error.Line < 1 || error.Line > lineEnds + 1 || error.Reason.isEmpty()) {
            std::abort();
        }
    }
    // What was read is written and read back as it was.
    const TCsvTable again = ReadCsv(WriteCsv(records));
    if (!again.Errors.isEmpty() || again.Records.size() != records.size()) {
        std::abort();
    }
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (again.Records[i].Fields != records[i]) {
            std::abort();
        }
    }
    return 0;
}
