/*
 * Turns fault rule text into FaultRule values and keeps them in a FaultPlan that decides, per
 * call, which rule applies. parseFaultRule splits the text at '=' into an operation with optional
 * call numbers and a kind with an optional argument, checks both against the kKinds table and the
 * operation names, and reports the first problem in error. FaultPlan::add parses a whole batch
 * before taking the lock, and next() counts calls per operation under the same mutex that add and
 * reset use.
 */
#include "fault_plan.h"

#include "operation_names.h"

#include <charconv>

namespace {

// Sets how a kind takes its argument: None refuses one, Text keeps it as given, Number accepts
// none or a whole number, NeedsNumber requires one, and TemporaryArgs reads SECONDS[:MESSAGE].
enum class Argument { None, Text, Number, NeedsNumber, TemporaryArgs };
enum class Target { Soap, Upload, Both };

struct KindInfo {
    std::string_view name;
    FaultKind kind;
    Argument argument;
    Target target;
};

// Looked up by exact name. Both "drop" and "fail" give FaultKind::Drop; "drop" is allowed for SOAP
// and the upload, and "fail" only for the upload.
constexpr KindInfo kKinds[] = {
    {"critical", FaultKind::Critical, Argument::Text, Target::Soap},
    {"temporary", FaultKind::Temporary, Argument::TemporaryArgs, Target::Soap},
    {"critical-temporary", FaultKind::CriticalTemporary, Argument::TemporaryArgs, Target::Soap},
    {"plain", FaultKind::Plain, Argument::Text, Target::Soap},
    {"http500", FaultKind::Http500, Argument::Text, Target::Soap},
    {"status", FaultKind::Status, Argument::NeedsNumber, Target::Soap},
    {"redirect", FaultKind::Redirect, Argument::Text, Target::Soap},
    {"html", FaultKind::Html, Argument::None, Target::Soap},
    {"delay", FaultKind::Delay, Argument::NeedsNumber, Target::Both},
    {"drop", FaultKind::Drop, Argument::None, Target::Both},
    {"fail", FaultKind::Drop, Argument::None, Target::Upload},
    {"false", FaultKind::False, Argument::None, Target::Soap},
    {"expire", FaultKind::Expire, Argument::None, Target::Soap},
    {"refuse", FaultKind::Refuse, Argument::Number, Target::Upload},
    {"empty", FaultKind::Empty, Argument::None, Target::Upload},
};

// Accepts only a whole non-negative decimal with nothing after it: "500" passes, while "5x", "-1",
// "+5" and "" fail.
bool parseNumber(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 0;
}

// "#N", "#N-M", "#N+" or "#*" (the '#' already removed).
bool parseCalls(std::string_view text, FaultRule& rule) {
    if (text == "*") {
        return true;
    }
    // Every call-number form clears everyCall, which is what makes next() prefer this rule to an
    // every-call rule. "*" returns before this and keeps the defaults 1 to INT_MAX.
    rule.everyCall = false;
    if (!text.empty() && text.back() == '+') {
        return parseNumber(text.substr(0, text.size() - 1), rule.first) && rule.first >= 1;
    }
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!parseNumber(text, rule.first) || rule.first < 1) {
            return false;
        }
        rule.last = rule.first;
        return true;
    }
    // "2-4" gives first 2 and last 4, while "4-2" and "0-3" fail.
    return parseNumber(text.substr(0, dash), rule.first) &&
           parseNumber(text.substr(dash + 1), rule.last) && rule.first >= 1 &&
           rule.last >= rule.first;
}

// Fills rule.number or rule.text from the text after the kind's separator. given tells an empty
// argument ("html:") apart from none at all. On failure error holds only the reason, and
// parseFaultRule puts the rule text in front of it.
bool parseArgument(const KindInfo& info, std::string_view argument, bool given, FaultRule& rule,
                   std::string& error) {
    switch (info.argument) {
        case Argument::None:
            if (given) {
                error = std::string(info.name) + " takes no argument";
                return false;
            }
            return true;
        case Argument::Text:
            rule.text = argument;
            return true;
        case Argument::Number:
        case Argument::NeedsNumber:
            if (!given && info.argument == Argument::Number) {
                return true;
            }
            if (!parseNumber(argument, rule.number)) {
                error = std::string(info.name) + " needs a whole number, e.g. " +
                        std::string(info.name) + ":500";
                return false;
            }
            return true;
        case Argument::TemporaryArgs: {
            // temporary[:SECONDS[:MESSAGE]]
            if (!given) {
                return true;
            }
            // "temporary:300:Try later" gives number 300 and that text. "temporary::Try later"
            // leaves number at -1 and sets only the text.
            const size_t colon = argument.find(':');
            const std::string_view seconds = argument.substr(0, colon);
            if (!seconds.empty() && !parseNumber(seconds, rule.number)) {
                error = std::string(info.name) + " takes a duration in seconds, e.g. " +
                        std::string(info.name) + ":300";
                return false;
            }
            if (colon != std::string_view::npos) {
                rule.text = argument.substr(colon + 1);
            }
            return true;
        }
    }
    return true;
}

}  // namespace

std::optional<FaultRule> parseFaultRule(std::string_view text, std::string& error) {
    FaultRule rule;
    rule.source = text;
    // Only the first '=' ends the target, so in "upload=delay=500" the value is "delay=500" and
    // its second '=' separates the argument.
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = "fault rule \"" + rule.source + "\" needs OPERATION=KIND";
        return std::nullopt;
    }
    std::string_view target = text.substr(0, equals);
    const std::string_view value = text.substr(equals + 1);
    // Call numbers are cut off before the operation is looked up, so "OP#2-3" checks the name
    // "OP".
    if (const size_t hash = target.find('#'); hash != std::string_view::npos) {
        if (!parseCalls(target.substr(hash + 1), rule)) {
            error = "fault rule \"" + rule.source + "\": call numbers must be #N, #N-M, #N+ or #*";
            return std::nullopt;
        }
        target = target.substr(0, hash);
    }
    rule.operation = target;
    const bool isUpload = target == kUploadOperation;
    if (!isUpload && !isPortOperation(target)) {
        error = "fault rule \"" + rule.source + "\": unknown operation \"" + rule.operation + "\"";
        return std::nullopt;
    }
    // The kind ends at the first ':' or '=' ("delay:500" and "delay=500" both work).
    const size_t separator = value.find_first_of(":=");
    const std::string_view kindName = value.substr(0, separator);
    const bool hasArgument = separator != std::string_view::npos;
    const std::string_view argument = hasArgument ? value.substr(separator + 1) : "";
    // A name found in kKinds returns from inside the loop, whether it is valid or not. Only a name
    // missing from the table reaches the unknown-kind error below.
    for (const KindInfo& info : kKinds) {
        if (info.name != kindName) {
            continue;
        }
        if ((info.target == Target::Soap && isUpload) ||
            (info.target == Target::Upload && !isUpload)) {
            error = "fault rule \"" + rule.source + "\": " + std::string(kindName) +
                    (isUpload ? " is not for the upload" : " is only for the upload");
            return std::nullopt;
        }
        if (info.kind == FaultKind::False && !answersBoolean(target)) {
            error = "fault rule \"" + rule.source + "\": " + rule.operation +
                    " does not answer a Boolean";
            return std::nullopt;
        }
        if (info.kind == FaultKind::Expire && target == "startSession") {
            error = "fault rule \"" + rule.source + "\": startSession has no session to expire";
            return std::nullopt;
        }
        rule.kind = info.kind;
        if (!parseArgument(info, argument, hasArgument, rule, error)) {
            error = "fault rule \"" + rule.source + "\": " + error;
            return std::nullopt;
        }
        // Checked after parseArgument because the number is only known then.
        if (rule.kind == FaultKind::Status && (rule.number < 300 || rule.number > 599)) {
            error = "fault rule \"" + rule.source + "\": status needs a code from 300 to 599";
            return std::nullopt;
        }
        return rule;
    }
    error = "fault rule \"" + rule.source + "\": unknown kind \"" + std::string(kindName) + "\"";
    return std::nullopt;
}

// Parses every line before taking the lock. The first bad line returns false with its error, and
// nothing is added. Rules already in force stay, and new ones go after them, which matters because
// next() lets earlier rules win.
bool FaultPlan::add(const std::vector<std::string>& rules, std::string& error) {
    std::vector<FaultRule> parsed;
    for (const std::string& text : rules) {
        std::optional<FaultRule> rule = parseFaultRule(text, error);
        if (!rule) {
            return false;
        }
        parsed.push_back(std::move(*rule));
    }
    std::lock_guard lock(mutex_);
    rules_.insert(rules_.end(), parsed.begin(), parsed.end());
    return true;
}

void FaultPlan::reset() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    counters_.clear();
}

// Counts the call before matching, so numbers start at 1, and a call that gets no rule still
// counts. With "X#2=drop" and then "X=html", call 1 gets html, call 2 gets drop and call 3 gets
// html. A matching numbered rule returns at once, while the first matching every-call rule is only
// remembered in case none does.
FaultPlan::Decision FaultPlan::next(const std::string& operation) {
    std::lock_guard lock(mutex_);
    Decision decision;
    decision.callNumber = ++counters_[operation];
    const FaultRule* everyCall = nullptr;
    for (const FaultRule& rule : rules_) {
        if (rule.operation != operation || decision.callNumber < rule.first ||
            decision.callNumber > rule.last) {
            continue;
        }
        if (!rule.everyCall) {
            decision.rule = rule;
            return decision;
        }
        if (everyCall == nullptr) {
            everyCall = &rule;
        }
    }
    if (everyCall != nullptr) {
        decision.rule = *everyCall;
    }
    return decision;
}

std::vector<std::string> FaultPlan::rules() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sources;
    for (const FaultRule& rule : rules_) {
        sources.push_back(rule.source);
    }
    return sources;
}
