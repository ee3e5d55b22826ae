/*
 * Serves each POST to the SOAP path and builds a JSON log entry for the call along the way. The
 * request is parsed, then the fault plan is asked about the operation. An injected rule may answer
 * the call itself, or only delay it or expire its session. Otherwise runOperation gives the real
 * answer. The entry collects the headers, operation, parameters with the password masked, the
 * session, the call number, any injected rule, the result or fault as typed JSON, and the HTTP
 * status. It is recorded once per call after the response is set. A Drop rule records the entry
 * before the connection goes away.
 */
#include "endpoints.h"
#include "http_answers.h"
#include "service_config.h"
#include "soap_operations.h"

#include <QJsonObject>

#include <chrono>
#include <thread>

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A boolean "1" becomes JSON true. xsd:int is read through parseSoapFloat, so integers appear as
// JSON numbers. Text that does not parse stays a string.
QJsonValue typedValue(const std::string& type, const std::string& text) {
    if (type == "xsd:boolean") {
        bool value = false;
        return parseSoapBoolean(text, value) ? QJsonValue(value) : QJsonValue(qs(text));
    }
    if (type == "xsd:float" || type == "xsd:int") {
        float value = 0;
        return parseSoapFloat(text, value) ? QJsonValue(static_cast<double>(value))
                                           : QJsonValue(qs(text));
    }
    return qs(text);
}

QJsonValue resultJson(const SoapResult& result) {
    if (result.fields.empty()) {
        return typedValue(result.type, result.text);
    }
    QJsonObject object;
    for (const SoapField& field : result.fields) {
        object.insert(qs(field.name), typedValue(field.type, field.text));
    }
    return object;
}

// The parameters as they arrived, texts unchanged, except that a password is never kept.
QJsonObject paramsJson(const SoapRequest& request) {
    // A password shows only as "***", or as "" when it was blank, so the log tells whether one was
    // sent without keeping it.
    QJsonObject params;
    for (const auto& [name, param] : request.params) {
        if (name == "password") {
            params.insert(qs(name), param.text.empty() ? "" : "***");
        } else if (param.structured) {
            QJsonObject fields;
            for (const auto& [field, text] : param.fields) {
                fields.insert(qs(field), qs(text));
            }
            params.insert(qs(name), fields);
        } else {
            params.insert(qs(name), qs(param.text));
        }
    }
    return params;
}

QJsonObject faultJson(const SoapFault& fault) {
    // Same fields as writeSoapFault, and empty actor and detail are left out in the same way.
    QJsonObject object{{"code", qs(fault.code)}, {"string", qs(fault.string)}};
    if (!fault.actor.empty()) {
        object.insert("actor", qs(fault.actor));
    }
    if (!fault.detailText.empty()) {
        object.insert("detail", qs(fault.detailText));
    }
    return object;
}

std::string orDefault(const std::string& text, const char* fallback) {
    return text.empty() ? fallback : text;
}

std::string temporaryDetail(const FaultRule& rule) {
    // A negative number means no duration is given. The number 30 gives
    // "error_type=temporary&duration=30".
    return rule.number < 0 ? "error_type=temporary"
                           : "error_type=temporary&duration=" + std::to_string(rule.number);
}

// The fault an injected rule stands for; nullopt for the kinds that are no SOAP fault.
std::optional<SoapFault> injectedFault(const FaultRule& rule) {
    // The Critical kinds set the actor "critical", and the Temporary kinds carry the detail from
    // temporaryDetail. Http500 is an ordinary SOAP fault with its own default text, since answer
    // sends every fault with status 500. Kinds left to the default branch are handled in
    // applyRule.
    switch (rule.kind) {
        case FaultKind::Critical:
            return SoapFault{"SOAP-ENV:Server",
                             orDefault(rule.text, "Critical fault (injected)"),
                             "critical",
                             {}};
        case FaultKind::Temporary:
            return SoapFault{"SOAP-ENV:Server",
                             orDefault(rule.text, "Service temporarily unavailable (injected)"),
                             {},
                             temporaryDetail(rule)};
        case FaultKind::CriticalTemporary:
            return SoapFault{"SOAP-ENV:Server",
                             orDefault(rule.text, "Critical temporary fault (injected)"),
                             "critical", temporaryDetail(rule)};
        case FaultKind::Plain:
            return SoapFault{"SOAP-ENV:Server", orDefault(rule.text, "Fault (injected)"), {}, {}};
        case FaultKind::Http500:
            return SoapFault{
                "SOAP-ENV:Server", orDefault(rule.text, "Internal Server Error"), {}, {}};
        default:
            return std::nullopt;
    }
}

void answer(httplib::Response& response, QJsonObject& entry, const std::string& operation,
            const OperationOutcome& outcome) {
    // Faults go out with HTTP 500 and results with 200. The entry receives the same fault or
    // result as JSON, so the log matches what was sent.
    if (outcome.fault) {
        answerXml(response, 500, writeSoapFault(*outcome.fault));
        entry.insert("fault", faultJson(*outcome.fault));
    } else {
        answerXml(response, 200, writeSoapResponse(operation, outcome.result));
        entry.insert("result", resultJson(outcome.result));
    }
}

// Applies an injected rule. Answers true when the call is answered by it; false when the
// normal answer is still to follow (delay, expire).
bool applyRule(const FaultRule& rule, httplib::Response& response, const SoapRequest& call,
               ServiceContext& context, QJsonObject& entry) {
    // The SOAP-fault kinds are checked first, and only the others reach the switch.
    if (std::optional<SoapFault> fault = injectedFault(rule)) {
        answer(response, entry, call.operation, {fault, {}});
        return true;
    }
    switch (rule.kind) {
        case FaultKind::Delay:
            // Holds this server thread for rule.number milliseconds, and the real operation then
            // runs as usual.
            std::this_thread::sleep_for(std::chrono::milliseconds(rule.number));
            return false;
        case FaultKind::Expire:
            // Expires the session named by the call's sid, so the real operation that follows sees
            // it as unknown.
            context.state.expireSession(call.text("sid"));
            return false;
        case FaultKind::False:
            answer(response, entry, call.operation, {std::nullopt, SoapResult::boolean(false)});
            return true;
        case FaultKind::Status:
            answerHtml(response, rule.number, "Error " + std::to_string(rule.number));
            return true;
        case FaultKind::Redirect:
            // With no text in the rule, the target is the moved.php path under this service's base
            // URL.
            response.status = 302;
            response.set_header("Location", rule.text.empty()
                                                ? context.state.baseUrl() + "/soap/moved.php"
                                                : rule.text);
            response.set_content("Moved", "text/plain");
            return true;
        case FaultKind::Html:
            answerHtml(response, 200, "Down for maintenance");
            return true;
        default:
            return false;
    }
}

void handleSoapCall(ServiceContext& context, const httplib::Request& request,
                    httplib::Response& response) {
    QJsonObject entry;
    entry.insert("soap_action", qs(request.get_header_value("SOAPAction")));
    entry.insert("content_type", qs(request.get_header_value("Content-Type")));
    std::string error;
    const std::optional<SoapRequest> call = parseSoapRequest(request.body, error);
    // For an unparseable message the fault code is Client, the operation is logged as empty, and
    // the fault plan is not consulted, so no call number is used up.
    if (!call) {
        const SoapFault fault{"SOAP-ENV:Client", error, {}, {}};
        answerXml(response, 500, writeSoapFault(fault));
        entry.insert("operation", "");
        entry.insert("http_status", 500);
        entry.insert("fault", faultJson(fault));
        context.calls.record(entry);
        return;
    }
    entry.insert("operation", qs(call->operation));
    entry.insert("params", paramsJson(*call));
    // startSession carries no sid, so this is empty for it until the new id is written below.
    entry.insert("session", qs(call->text("sid")));
    // callNumber is logged even when no rule applies.
    const FaultPlan::Decision decision = context.faults.next(call->operation);
    entry.insert("call", decision.callNumber);
    bool answered = false;
    if (decision.rule) {
        entry.insert("injected", qs(decision.rule->source));
        // Drop is handled here rather than in applyRule because it needs the request and records
        // the entry itself. The function returns so the entry is not recorded twice.
        if (decision.rule->kind == FaultKind::Drop) {
            dropAfterRecording(request, response, context, entry);
            return;
        }
        answered = applyRule(*decision.rule, response, *call, context, entry);
    }
    // This also runs after Delay, Expire and any kind that applyRule does not answer.
    if (!answered) {
        const OperationOutcome outcome = runOperation(*call, context.state);
        answer(response, entry, call->operation, outcome);
        if (call->operation == "startSession" && !outcome.fault) {
            // The new session id is logged in place of the empty sid, so later calls on that
            // session can be matched to it.
            entry.insert("session", qs(outcome.result.text));
        }
    }
    // Read after the answer set it: 200, 500, a rule's status, or 302.
    entry.insert("http_status", response.status);
    context.calls.record(entry);
}

}  // namespace

void dropAfterRecording(const httplib::Request& request, httplib::Response& response,
                        ServiceContext& context, QJsonObject& entry) {
    // Status 0 marks a call that got no answer. The entry is recorded before the connection is
    // dropped.
    entry.insert("http_status", 0);
    context.calls.record(entry);
    dropConnection(request, response);
}

void registerSoapEndpoint(httplib::Server& server, ServiceContext& context) {
    // context is captured by reference, so it must outlive the server.
    server.Post(kSoapPath,
                [&context](const httplib::Request& request, httplib::Response& response) {
                    handleSoapCall(context, request, response);
                });
}
