#pragma once

#include <QString>

#include <stdexcept>

// An error whose message is meant for the user or the log: kept as Qt text, and as UTF-8 for
// what().
class EMessageError : public std::runtime_error {
  public:
    explicit EMessageError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const { return FMessage; }

  private:
    QString FMessage;
};
