/*
 * Writes SOAP 1.1 rpc/encoded request envelopes and reads response envelopes with pugixml. A
 * request puts scalar arguments inside the operation element and each structured argument in its
 * own Body child, numbered by id and pointed at by href. A response is parsed and checked for an
 * Envelope with at most one Body and one Header. A Fault becomes an ERemotableException; otherwise
 * the result element is picked out. ValueReader indexes the Body's ids first and then copies the
 * result into a TSoapValue tree, following href references within depth and count limits.
 */
#include "soap_envelope.h"

#include "soap_errors.h"

#include <QHash>

#include <algorithm>

#include <pugixml.hpp>

namespace {

// Declared as the SOAP-ENC prefix and also used as the Body's encodingStyle.
constexpr char kSoapEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
// The operation element is written under this prefix, and each structured value's type under the
// types prefix bound to kPictarraNamespace.
constexpr char kOperationPrefix[] = "NS1";
constexpr char kTypesPrefix[] = "NS2";
// Multi-reference values may point at each other; a response that nests or multiplies them
// beyond these limits is refused rather than expanded without end.
constexpr int kMaxValueDepth = 64;
// One ValueReader counts every value it reads, across the whole result, so a handful of ids that
// refer to each other many times still hits this limit.
constexpr int kMaxValueCount = 100000;

QString fromXml(const char* text) {
    return QString::fromUtf8(text);
}

// Collects pugixml's output in a QByteArray, used both for the request body and for quoting XML in
// errors.
class ByteArrayWriter : public pugi::xml_writer {
  public:
    explicit ByteArrayWriter(QByteArray& out) : FOut(out) {}
    void write(const void* data, size_t size) override {
        FOut.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

  private:
    QByteArray& FOut;
};

// Raw format adds no indentation or line breaks, so fault details and error texts carry the
// element exactly as one line of markup.
QString xmlOf(const pugi::xml_node& node) {
    QByteArray xml;
    ByteArrayWriter writer(xml);
    node.print(writer, "", pugi::format_raw);
    return QString::fromUtf8(xml);
}

// indexOf gives -1 without a colon, so mid(0) keeps the whole name; "SOAP-ENV:Body" gives "Body".
QString localName(const pugi::xml_node& node) {
    const QString name = fromXml(node.name());
    return name.mid(name.indexOf(QLatin1Char(':')) + 1);
}

// The namespace URI of an element, from the xmlns declarations on it and its ancestors.
QString namespaceOf(const pugi::xml_node& node) {
    const QString name = fromXml(node.name());
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    const QByteArray attribute =
        colon < 0 ? QByteArray("xmlns") : QByteArray("xmlns:") + name.left(colon).toUtf8();
    for (pugi::xml_node n = node; n.type() == pugi::node_element; n = n.parent()) {
        if (const pugi::xml_attribute declared = n.attribute(attribute.constData())) {
            return fromXml(declared.value());
        }
    }
    return {};
}

// Only direct text and CDATA children count; text inside nested elements is left out. The bytes
// are joined before decoding, so the text is decoded as one UTF-8 sequence.
QString textOf(const pugi::xml_node& node) {
    QByteArray text;
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text.append(child.value());
        }
    }
    return QString::fromUtf8(text);
}

QList<pugi::xml_node> elementChildren(const pugi::xml_node& node) {
    QList<pugi::xml_node> elements;
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) {
            elements.append(child);
        }
    }
    return elements;
}

void setText(pugi::xml_node element, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    element.text().set(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// The xsi prefix used here is declared on the Envelope, so each scalar element relies on that
// ancestor.
void appendScalar(pugi::xml_node parent, const QString& name, const TSoapScalar& value) {
    pugi::xml_node element = parent.append_child(name.toUtf8().constData());
    element.append_attribute("xsi:type") = value.XsiType.toUtf8().constData();
    setText(element, value.Text);
}

// Turns elements into values, following href="#N" to the element with id="N".
class ValueReader {
  public:
    // pending is used as a stack: reversing the children before pushing makes takeLast hand out
    // elements in document order, a parent before its children.
    explicit ValueReader(const pugi::xml_node& body) {
        // Document order without recursion, so deep nesting cannot exhaust the stack; the
        // first element with an id is the one meant.
        QList<pugi::xml_node> pending = elementChildren(body);
        std::reverse(pending.begin(), pending.end());
        while (!pending.isEmpty()) {
            const pugi::xml_node node = pending.takeLast();
            if (const pugi::xml_attribute id = node.attribute("id")) {
                const QString key = fromXml(id.value());
                if (!FById.contains(key)) {
                    FById.insert(key, node);
                }
            }
            QList<pugi::xml_node> children = elementChildren(node);
            std::reverse(children.begin(), children.end());
            pending.append(children);
        }
    }

    // The element keeps its own local name, but text and children come from the element its href
    // names. An id that no element carries gives a null node, hence an empty text and no children.
    TSoapValue read(const pugi::xml_node& element, int depth = 0) {
        // Depth counts nesting through href targets too, so a value that refers back to itself
        // fails here instead of recursing without end.
        if (depth > kMaxValueDepth || ++FCount > kMaxValueCount) {
            throw ESOAPException(QStringLiteral("Invalid SOAP response"));
        }
        TSoapValue value;
        value.Name = localName(element);
        pugi::xml_node content = element;
        const QString href = fromXml(element.attribute("href").value());
        if (href.startsWith(QLatin1Char('#'))) {
            content = FById.value(href.mid(1));
        }
        value.Text = textOf(content);
        for (const pugi::xml_node& child : elementChildren(content)) {
            value.Children.append(read(child, depth + 1));
        }
        return value;
    }

  private:
    QHash<QString, pugi::xml_node> FById;
    int FCount = 0;
};

// Parts are matched by lower-cased local name; a missing part stays an empty string, and detail
// keeps its XML markup.
[[noreturn]] void throwFault(const pugi::xml_node& fault) {
    QString code, text, actor, detail;
    for (const pugi::xml_node& child : elementChildren(fault)) {
        const QString name = localName(child).toLower();
        if (name == u"faultcode") {
            code = textOf(child);
        } else if (name == u"faultstring") {
            text = textOf(child);
        } else if (name == u"faultactor") {
            actor = textOf(child);
        } else if (name == u"detail") {
            detail = xmlOf(child);
        }
    }
    throw ERemotableException(text, code, actor, detail);
}

// The response element's only child, or the first named "Result" or "Return".
pugi::xml_node resultElement(const pugi::xml_node& response) {
    const QList<pugi::xml_node> children = elementChildren(response);
    if (children.size() == 1) {
        return children.first();
    }
    for (const pugi::xml_node& child : children) {
        const QString name = localName(child);
        if (name.compare(u"Result", Qt::CaseInsensitive) == 0 ||
            name.compare(u"Return", Qt::CaseInsensitive) == 0) {
            return child;
        }
    }
    return {};
}

}  // namespace

// A linear search; the pointer refers into Children and is null when no child has the name.
const TSoapValue* TSoapValue::Child(const QString& name) const {
    for (const TSoapValue& child : Children) {
        if (child.Name == name) {
            return &child;
        }
    }
    return nullptr;
}

// The document is rebuilt for each call; nothing is kept between requests.
QByteArray BuildSoapRequest(const QString& operation, const QList<TSoapArgument>& arguments) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";

    pugi::xml_node envelope = document.append_child("SOAP-ENV:Envelope");
    envelope.append_attribute("xmlns:SOAP-ENV") = kSoapEnvelopeNamespace;
    envelope.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
    envelope.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    envelope.append_attribute("xmlns:SOAP-ENC") = kSoapEncodingNamespace;
    pugi::xml_node body = envelope.append_child("SOAP-ENV:Body");
    body.append_attribute("SOAP-ENV:encodingStyle") = kSoapEncodingNamespace;

    const QByteArray operationName = QByteArray(kOperationPrefix) + ':' + operation.toUtf8();
    pugi::xml_node call = body.append_child(operationName.constData());
    call.append_attribute("xmlns:NS1") = kSoapEnvelopeNamespace;

    // Ids count structured arguments only: the first gets id "1" and its parameter href "#1".
    int reference = 0;
    for (const TSoapArgument& argument : arguments) {
        if (!argument.IsStruct) {
            appendScalar(call, argument.Name, argument.Scalar);
            continue;
        }
        // Sent as a multi-reference value: an empty parameter pointing at a Body child.
        const QString id = QString::number(++reference);
        call.append_child(argument.Name.toUtf8().constData()).append_attribute("href") =
            (QLatin1Char('#') + id).toUtf8().constData();
        const QByteArray typeName = QByteArray(kTypesPrefix) + ':' + argument.StructType.toUtf8();
        // The value is appended to Body, not to the call element, so the Body holds the call first
        // and then one multi-reference value per structured argument.
        pugi::xml_node value = body.append_child(typeName.constData());
        value.append_attribute("id") = id.toUtf8().constData();
        value.append_attribute("xsi:type") = typeName.constData();
        value.append_attribute("xmlns:NS2") = kPictarraNamespace;
        for (const TSoapScalar& field : argument.Fields) {
            appendScalar(value, field.Name, field);
        }
    }

    QByteArray xml;
    ByteArrayWriter writer(xml);
    // Raw UTF-8 output, with the XML declaration appended at the top as the first node.
    document.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return xml;
}

std::optional<TSoapValue> ReadSoapResponse(const QByteArray& body, TSoapResultKind kind) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.constData(), static_cast<size_t>(body.size()));
    if (!parsed) {
        throw ESOAPException(QStringLiteral("Invalid XML in the SOAP response: %1 at offset %2")
                                 .arg(fromXml(parsed.description()))
                                 .arg(parsed.offset));
    }
    const pugi::xml_node envelope = document.document_element();
    // Both the local name and the resolved namespace must match; an Envelope in another namespace
    // is refused.
    if (localName(envelope) != u"Envelope" || namespaceOf(envelope) != kSoapEnvelopeNamespace) {
        throw ESOAPException(QStringLiteral("DocumentElement %1:%2 expected, %3:%4 found")
                                 .arg(QLatin1String(kSoapEnvelopeNamespace),
                                      QStringLiteral("Envelope"), namespaceOf(envelope),
                                      localName(envelope)));
    }
    const QList<pugi::xml_node> parts = elementChildren(envelope);
    if (parts.isEmpty()) {
        throw ESOAPException(QStringLiteral("Invalid SOAP request"));
    }
    pugi::xml_node soapBody;
    bool haveHeader = false;
    // Elements other than Body and Header are ignored; a second Body or a second Header makes the
    // message invalid.
    for (const pugi::xml_node& part : parts) {
        const QString name = localName(part);
        if (name == u"Body") {
            if (soapBody) {
                throw ESOAPException(QStringLiteral("Invalid SOAP response"));
            }
            soapBody = part;
        } else if (name == u"Header") {
            if (haveHeader) {
                throw ESOAPException(QStringLiteral("Invalid SOAP response"));
            }
            haveHeader = true;  // we define no header entries: nothing to take from it
        }
    }

    const QList<pugi::xml_node> bodyElements = elementChildren(soapBody);
    if (bodyElements.isEmpty()) {
        return std::nullopt;
    }
    // Only the first Body element is taken as the response; later siblings are reached only
    // through href references.
    const pugi::xml_node response = bodyElements.first();
    if (localName(response) == u"Fault") {
        throwFault(response);
    }
    // An operation without a result still goes through the Fault check above, so a fault is never
    // lost.
    if (kind == TSoapResultKind::None) {
        return std::nullopt;
    }
    const pugi::xml_node result = resultElement(response);
    if (!result) {
        // A missing scalar result is an error, while a missing structured result gives none.
        if (kind == TSoapResultKind::Scalar) {
            throw ESOAPException(
                QStringLiteral("SOAP Response Packet: result element expected, received \"%1\"")
                    .arg(xmlOf(response)));
        }
        return std::nullopt;
    }
    // The reader indexes the whole Body, so href references from the result reach the
    // multi-reference siblings that follow the response element.
    return ValueReader(soapBody).read(result);
}
