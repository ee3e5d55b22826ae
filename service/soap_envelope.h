#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// SOAP 1.1 rpc/encoded messages of the Pictarra web service: writing a request and reading
// a response. The only code that touches the XML library.

inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kPictarraNamespace[] = "urn:Pictarra";

// A scalar value with its XML Schema type ("xsd:string", "xsd:int", ...).
struct TSoapScalar {
    QString Name;
    QString XsiType;
    QString Text;
};

// One parameter of a call: a scalar, or a structured value of a "urn:Pictarra" type, which
// travels as a multi-reference value.
struct TSoapArgument {
    QString Name;
    TSoapScalar Scalar;  // Scalar.Name is ignored
    bool IsStruct = false;
    QString StructType;
    QList<TSoapScalar> Fields;
};

// The body of a request for the operation with these arguments.
QByteArray BuildSoapRequest(const QString& operation, const QList<TSoapArgument>& arguments);

// An element of a response, with multi-reference values already resolved.
struct TSoapValue {
    QString Name;  // local name
    QString Text;
    QList<TSoapValue> Children;

    // The first child with this local name.
    const TSoapValue* Child(const QString& name) const;
};

enum class TSoapResultKind { None, Scalar, Structured };

// Reads a response body. Throws ERemotableException for a fault and ESOAPException for a
// message that is no valid response. Returns the result element, or none when the body is
// empty, when the operation has no result, or when a structured result is missing.
std::optional<TSoapValue> ReadSoapResponse(const QByteArray& body, TSoapResultKind kind);
