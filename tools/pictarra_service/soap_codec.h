#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One parameter of a request: its text, or for a structured value the texts of its fields.
struct SoapParam {
    std::string text;
    std::map<std::string, std::string> fields;
    bool structured = false;
};

struct SoapRequest {
    std::string operation;                    // local name of the operation element
    std::map<std::string, SoapParam> params;  // by local name, namespaces ignored

    const SoapParam* param(const std::string& name) const;
    // The parameter's text; empty when it is missing.
    std::string text(const std::string& name) const;
};

struct SoapFault {
    std::string code = "SOAP-ENV:Server";
    std::string string;
    std::string actor;       // no faultactor element when empty
    std::string detailText;  // becomes <detail><info>TEXT</info></detail>; none when empty
};

struct SoapField {
    std::string name;
    std::string type;  // xsd:string, xsd:float, xsd:boolean or xsd:int
    std::string text;
};

// A result: a scalar (type and text) or a structure (type "ns1:NAME" and its fields).
struct SoapResult {
    std::string type;
    std::string text;
    std::vector<SoapField> fields;

    static SoapResult boolean(bool value);
    static SoapResult string(std::string value);
    static SoapResult structure(const std::string& typeName, std::vector<SoapField> fields);
};

std::string soapBoolean(bool value);
// Nine significant digits, so a single-precision value reads back unchanged.
std::string soapFloat(float value);
// "true"/"false"/"1"/"0", letter case ignored.
bool parseSoapBoolean(std::string_view text, bool& value);
// Decimal text, "NaN", "INF" or "-INF".
bool parseSoapFloat(std::string_view text, float& value);

// Reads an rpc/encoded request: the first element in Body is the operation, its children
// the parameters; a parameter may point with href="#N" at a Body element with id="N".
// Answers nullopt with the reason when the message cannot be read as such.
std::optional<SoapRequest> parseSoapRequest(std::string_view body, std::string& error);

std::string writeSoapResponse(const std::string& operation, const SoapResult& result);
std::string writeSoapFault(const SoapFault& fault);
