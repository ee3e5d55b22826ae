#pragma once

#include "message_error.h"

#include <QString>

#include <stdexcept>

// A SOAP call that failed: the base of every error the web service layer raises.
class ESOAPException : public EMessageError {
  public:
    using EMessageError::EMessageError;
};

// The service answered with a SOAP fault; the message is its fault string.
class ERemotableException : public ESOAPException {
  public:
    ERemotableException(const QString& faultString, const QString& faultCode,
                        const QString& faultActor, const QString& faultDetail)
        : ESOAPException(faultString),
          FaultCode(faultCode),
          FaultActor(faultActor),
          FaultDetail(faultDetail) {}

    QString FaultCode;
    QString FaultActor;
    // The complete XML of the fault's detail element, its text escaped.
    QString FaultDetail;
};

// The HTTP exchange failed: no connection, an error status, or a response that is no SOAP.
class ESOAPHTTPException : public ESOAPException {
  public:
    explicit ESOAPHTTPException(const QString& message, bool noAnswer = false)
        : ESOAPException(message), NoAnswer(noAnswer) {}

    // The service could not be reached at all (see EHttpError::NoAnswer).
    bool NoAnswer;
};
