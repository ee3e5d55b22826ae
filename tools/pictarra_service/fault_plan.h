#pragma once

#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class FaultKind {
    Critical,           // SOAP fault with faultactor "critical"
    Temporary,          // SOAP fault whose detail says error_type=temporary
    CriticalTemporary,  // both of the above in one fault
    Plain,              // an ordinary SOAP fault
    Http500,            // a fault body with HTTP 500, worded like a crashed server
    Status,             // an HTML page with the HTTP status given
    Redirect,           // HTTP 302
    Html,               // a 200 HTML page instead of SOAP
    Delay,              // the normal answer, late
    Drop,               // the connection closes without an answer
    False,              // a Boolean operation answers false
    Expire,             // the caller's session ends before the call is handled
    Refuse,             // the upload is answered with an HTTP error status
    Empty,              // the upload is answered 200 with an empty body
};

// One rule: "OPERATION[#N|#N-M|#N+|#*]=KIND[:ARG]". Without call numbers it holds for every
// call of the operation. Call numbers count the calls of that operation from 1.
struct FaultRule {
    std::string operation;
    int first = 1;
    int last = INT_MAX;
    bool everyCall = true;
    FaultKind kind = FaultKind::Plain;
    std::string text;  // fault string or address; empty for the default
    int number = -1;   // seconds, milliseconds or HTTP status; -1 when not given
    std::string source;
};

std::optional<FaultRule> parseFaultRule(std::string_view text, std::string& error);

// The rules in force and the per-operation call counters. Safe to use from several threads.
class FaultPlan {
  public:
    struct Decision {
        int callNumber = 0;
        std::optional<FaultRule> rule;
    };

    // Adds all rules or, when one of them is wrong, none.
    bool add(const std::vector<std::string>& rules, std::string& error);
    // Removes every rule and restarts the call counters.
    void reset();
    // Counts one call of the operation and tells which rule, if any, applies to it. A rule with
    // call numbers goes before an every-call rule; otherwise the rule given first wins.
    Decision next(const std::string& operation);
    std::vector<std::string> rules() const;

  private:
    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
    std::unordered_map<std::string, int> counters_;
};
