/*
 * Registers the test-only control routes on the HTTP server. They add or clear fault rules in the
 * shared FaultPlan, list the rules in force, end every session in ServiceState, and hand back the
 * call record as newline-delimited JSON. Each handler captures the ServiceContext by reference, so
 * the context must outlive the server.
 */
#include "endpoints.h"
#include "http_answers.h"

#include <sstream>

namespace {

// Splits a request body into its non-empty lines and drops a trailing '\r', so CRLF and LF bodies
// give the same rules; for example "a=drop\r\n\r\nb=html" yields two lines. Blank lines are
// skipped rather than passed to the rule parser, which would refuse them for lacking '='.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            result.push_back(line);
        }
    }
    return result;
}

}  // namespace

void registerControlEndpoint(httplib::Server& server, ServiceContext& context) {
    // Body: fault rules, one per line. All are added, or none when one is wrong (400).
    server.Post("/control/fault",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    std::string error;
                    if (context.faults.add(lines(request.body), error)) {
                        answerText(response, 200, "ok\n");
                    } else {
                        answerText(response, 400, error + "\n");
                    }
                });
    // Removes every fault rule and restarts the call counters of the rules.
    server.Post("/control/reset", [&context](const httplib::Request&, httplib::Response& response) {
        context.faults.reset();
        answerText(response, 200, "ok\n");
    });
    server.Get("/control/faults", [&context](const httplib::Request&, httplib::Response& response) {
        std::string text;
        for (const std::string& rule : context.faults.rules()) {
            text += rule + "\n";
        }
        answerText(response, 200, text);
    });
    server.Post("/control/expire-sessions",
                [&context](const httplib::Request&, httplib::Response& response) {
                    context.state.expireAllSessions();
                    answerText(response, 200, "ok\n");
                });
    server.Get("/control/calls", [&context](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content(context.calls.contents().toStdString(), "application/x-ndjson");
    });
}
