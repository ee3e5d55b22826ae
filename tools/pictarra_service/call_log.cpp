/*
 * Appends one compact JSON line per recorded call to a file that is truncated at startup, stamping
 * each line with a running sequence number and the UTC time. Unless quiet, it also prints a
 * one-line summary to stdout. One mutex covers record, contents and print, so output from
 * different threads never interleaves and seq follows the order of lines in the file.
 */
#include "call_log.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

CallLog::CallLog(const QString& path, bool quiet) : file_(path), quiet_(quiet) {
    // Each run starts a fresh record: "seq" counts from 1 again.
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void CallLog::record(QJsonObject entry) {
    std::lock_guard lock(mutex_);
    // The entry is taken by value, so seq and time are added to the copy only.
    entry.insert("seq", ++seq_);
    entry.insert("time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    file_.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
    if (quiet_) {
        return;
    }
    // A summary reads like "#3 Upload (call 2) -> 200", followed by the injected and fault parts
    // when present.
    QString line = QStringLiteral("#%1 %2").arg(seq_).arg(entry.value("operation").toString());
    if (entry.contains("call")) {
        line += QStringLiteral(" (call %1)").arg(entry.value("call").toInt());
    }
    line += QStringLiteral(" -> %1").arg(entry.value("http_status").toInt());
    if (entry.contains("injected")) {
        line += QStringLiteral(" [injected %1]").arg(entry.value("injected").toString());
    }
    if (entry.contains("fault")) {
        line += " fault: " + entry.value("fault").toObject().value("string").toString();
    }
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QByteArray CallLog::contents() {
    std::lock_guard lock(mutex_);
    // A second handle on the same path sees every recorded line because record flushes after each
    // one.
    QFile reader(file_.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

void CallLog::print(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}
