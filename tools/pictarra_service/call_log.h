#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <string>

// The record of every call: DATA/calls.jsonl, one JSON object per line, flushed at once so a
// test can read it while the service runs. Also prints one short line per call on stdout.
// Nothing given to it may hold a password.
class CallLog {
  public:
    CallLog(const QString& path, bool quiet);

    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    // Adds "seq" (1, 2, ... in the order of the lines) and "time", then writes the line.
    void record(QJsonObject entry);
    QByteArray contents();
    // A line on stdout, whole even when several threads print.
    void print(const std::string& line);

  private:
    std::mutex mutex_;
    QFile file_;
    bool quiet_;
    int seq_ = 0;
};
