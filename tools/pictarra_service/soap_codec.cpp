/*
 * Reads SOAP 1.1 rpc/encoded requests into SoapRequest values and writes responses and faults as
 * compact UTF-8 XML text. parseSoapRequest loads the body with pugixml, checks that the document
 * element is an Envelope in the SOAP envelope namespace, and takes the first element in Body as
 * the operation. Each child of the operation goes to readParam, which follows href references
 * through resolve and keeps either plain text or a map of field texts. The two writers build a
 * fresh document under startEnvelope and turn it into a string through save and StringWriter. The
 * scalar helpers give the xsd boolean and float spellings that both directions use.
 */
#include "soap_codec.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// parseSoapRequest compares the resolved namespace of the document element with this text exactly,
// and startEnvelope binds the SOAP-ENV prefix to it.
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kServiceNs = "urn:Pictarra";

// Only the part before the first colon is dropped, so "SOAP-ENV:Body" gives "Body" and an
// unprefixed "Body" stays as it is.
std::string_view localName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// pugixml knows no namespaces; resolve the element's prefix through the xmlns attributes of
// it and its ancestors.
std::string namespaceOf(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    // "SOAP-ENV:Envelope" looks for the attribute "xmlns:SOAP-ENV", while an unprefixed name looks
    // for the default "xmlns".
    const std::string attribute =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    // The search starts at the element itself, so the nearest declaration wins. With no
    // declaration the result is empty, and that never equals kEnvelopeNs.
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (pugi::xml_attribute a = n.attribute(attribute.c_str())) {
            return a.value();
        }
    }
    return {};
}

// Text, comments and processing instructions are skipped, so whitespace before the first tag is
// not taken as a child. The result is a null node when there is no element child.
pugi::xml_node firstElement(const pugi::xml_node& parent) {
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element) {
            return child;
        }
    }
    return {};
}

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child : parent.children()) {
        // Only the first match counts, and a later sibling with the same local name is ignored.
        if (child.type() == pugi::node_element && localName(child) == name) {
            return child;
        }
    }
    return {};
}

// Only direct text and CDATA children are joined, so "a<![CDATA[b]]>c" gives "abc". Text inside
// nested elements is left out.
std::string textOf(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

// Follows href="#N" to the element with id="N" anywhere in the body.
pugi::xml_node resolve(const pugi::xml_node& node, const pugi::xml_node& body, std::string& error) {
    const std::string_view href = node.attribute("href").value();
    // Without href the element holds its own value.
    if (href.empty()) {
        return node;
    }
    // Only fragment references into the same message are accepted. Any other form fails with an
    // error and a null node.
    if (href.front() != '#') {
        error = "href \"" + std::string(href) + "\" does not point into the message";
        return {};
    }
    const std::string id(href.substr(1));
    // This is the first element with a matching id in document order below the Body. Only one hop
    // is followed: if the target has its own href, that href is not resolved again.
    pugi::xml_node target = body.find_node([&](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && id == n.attribute("id").value();
    });
    if (!target) {
        error = "href \"" + std::string(href) + "\" points at no element";
    }
    return target;
}

bool readParam(const pugi::xml_node& element, const pugi::xml_node& body, SoapParam& param,
               std::string& error) {
    const pugi::xml_node value = resolve(element, body, error);
    if (!value) {
        return false;
    }
    // A value with any child element is read as a structure, and any loose text beside those
    // elements is dropped.
    if (!firstElement(value)) {
        param.text = textOf(value);
        return true;
    }
    param.structured = true;
    for (pugi::xml_node field : value.children()) {
        if (field.type() != pugi::node_element) {
            continue;
        }
        // Each field may carry its own href. A field holding nested elements keeps only its direct
        // text, and a repeated field name overwrites the earlier one in the map.
        const pugi::xml_node fieldValue = resolve(field, body, error);
        if (!fieldValue) {
            return false;
        }
        param.fields[std::string(localName(field))] = textOf(fieldValue);
    }
    return true;
}

// Collects pugixml's serialized output in memory, one chunk per write call.
class StringWriter : public pugi::xml_writer {
  public:
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

// The envelope as PHP-style SOAP servers write it; answers the Body.
pugi::xml_node startEnvelope(pugi::xml_document& document) {
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node envelope = document.append_child("SOAP-ENV:Envelope");
    envelope.append_attribute("xmlns:SOAP-ENV") = kEnvelopeNs;
    envelope.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
    envelope.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    envelope.append_attribute("xmlns:SOAP-ENC") = kEncodingNs;
    envelope.append_attribute("SOAP-ENV:encodingStyle") = kEncodingNs;
    return envelope.append_child("SOAP-ENV:Body");
}

std::string save(const pugi::xml_document& document) {
    StringWriter writer;
    // format_raw adds no indentation or line breaks, so the whole envelope comes out on one line
    // after the declaration.
    document.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.text;
}

}  // namespace

const SoapParam* SoapRequest::param(const std::string& name) const {
    auto found = params.find(name);
    // The pointer points into params and stays valid only while the request lives and params is
    // unchanged.
    return found == params.end() ? nullptr : &found->second;
}

std::string SoapRequest::text(const std::string& name) const {
    const SoapParam* found = param(name);
    return found == nullptr ? std::string() : found->text;
}

SoapResult SoapResult::boolean(bool value) {
    return {"xsd:boolean", soapBoolean(value), {}};
}

SoapResult SoapResult::string(std::string value) {
    return {"xsd:string", std::move(value), {}};
}

SoapResult SoapResult::structure(const std::string& typeName, std::vector<SoapField> fields) {
    // The "ns1:" prefix matches the xmlns:ns1 that writeSoapResponse declares on the response
    // element.
    return {"ns1:" + typeName, {}, std::move(fields)};
}

std::string soapBoolean(bool value) {
    return value ? "true" : "false";
}

std::string soapFloat(float value) {
    // NaN and the infinities use the XML Schema spellings, because to_chars would write "nan" and
    // "inf".
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    // Nine significant digits in the general format, whatever the locale says.
    char buffer[32];
    // With nine significant digits, 0.1f comes out as "0.100000001", which reads back as the same
    // float. If the conversion fails, the result is "NaN".
    const auto [end, error] = std::to_chars(
        buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
    return error == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

bool parseSoapBoolean(std::string_view text, bool& value) {
    // Works on a lowered copy, so "TRUE" is accepted but " true" with a space is not. On failure,
    // value is left untouched.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "true" || lower == "1") {
        value = true;
        return true;
    }
    if (lower == "false" || lower == "0") {
        value = false;
        return true;
    }
    return false;
}

bool parseSoapFloat(std::string_view text, float& value) {
    // These special words must match in exact case, unlike the booleans, so "nan" and "inf" go on
    // to from_chars. There they are rejected as not finite.
    if (text == "NaN") {
        value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (text == "INF" || text == "-INF") {
        value = text == "INF" ? std::numeric_limits<float>::infinity()
                              : -std::numeric_limits<float>::infinity();
        return true;
    }
    // from_chars accepts a leading minus but not a plus, so a single plus is removed first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Parsed as double first: the client writes the double widening of its single value.
    double parsed = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    // A value is rejected when it is empty, out of double range, followed by extra characters
    // (including trailing whitespace), or not finite.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(parsed)) {
        return false;
    }
    value = static_cast<float>(parsed);
    return true;
}

std::optional<SoapRequest> parseSoapRequest(std::string_view body, std::string& error) {
    pugi::xml_document document;
    // parse_ws_pcdata_single keeps whitespace-only text that is an element's only child, so <x>
    // </x> reads as " " rather than "".
    const pugi::xml_parse_result parsed = document.load_buffer(
        body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) {
        error = std::string("malformed XML: ") + parsed.description() + " at offset " +
                std::to_string(parsed.offset);
        return std::nullopt;
    }
    const pugi::xml_node envelope = document.document_element();
    if (localName(envelope) != "Envelope" || namespaceOf(envelope) != kEnvelopeNs) {
        error = "the document element is not a SOAP 1.1 Envelope";
        return std::nullopt;
    }
    // The Body is found by local name only, and its namespace is not checked.
    const pugi::xml_node soapBody = childByLocalName(envelope, "Body");
    if (!soapBody) {
        error = "the Envelope has no Body";
        return std::nullopt;
    }
    // Elements after the operation are not parameters, but resolve can still reach them as href
    // targets.
    const pugi::xml_node operation = firstElement(soapBody);
    if (!operation) {
        error = "the Body holds no operation element";
        return std::nullopt;
    }
    SoapRequest request;
    request.operation = localName(operation);
    // Parameters are stored by local name in a map, so their order is lost and a repeated name
    // keeps the last value.
    for (pugi::xml_node element : operation.children()) {
        if (element.type() != pugi::node_element) {
            continue;
        }
        SoapParam param;
        if (!readParam(element, soapBody, param, error)) {
            // The reason is prefixed with the parameter name, for example: parameter sid: href
            // "#3" points at no element.
            error = "parameter " + std::string(localName(element)) + ": " + error;
            return std::nullopt;
        }
        request.params[std::string(localName(element))] = std::move(param);
    }
    return request;
}

std::string writeSoapResponse(const std::string& operation, const SoapResult& result) {
    pugi::xml_document document;
    // For the operation "loginMember" this element is "ns1:loginMemberResponse".
    pugi::xml_node response =
        startEnvelope(document).append_child(("ns1:" + operation + "Response").c_str());
    response.append_attribute("xmlns:ns1") = kServiceNs;
    pugi::xml_node value = response.append_child("return");
    value.append_attribute("xsi:type") = result.type.c_str();
    // A structure gets no text of its own. Each field becomes a child element carrying its own
    // xsi:type.
    if (result.fields.empty()) {
        value.text() = result.text.c_str();
    }
    for (const SoapField& field : result.fields) {
        pugi::xml_node element = value.append_child(field.name.c_str());
        element.append_attribute("xsi:type") = field.type.c_str();
        element.text() = field.text.c_str();
    }
    return save(document);
}

std::string writeSoapFault(const SoapFault& fault) {
    pugi::xml_document document;
    // The Fault sits directly in Body, and its faultcode, faultstring, faultactor and detail
    // children are unprefixed.
    pugi::xml_node element = startEnvelope(document).append_child("SOAP-ENV:Fault");
    element.append_child("faultcode").text() = fault.code.c_str();
    element.append_child("faultstring").text() = fault.string.c_str();
    if (!fault.actor.empty()) {
        element.append_child("faultactor").text() = fault.actor.c_str();
    }
    if (!fault.detailText.empty()) {
        element.append_child("detail").append_child("info").text() = fault.detailText.c_str();
    }
    return save(document);
}
