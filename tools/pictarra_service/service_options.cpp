/*
 * Builds a ServiceConfig from the command line and the JSON file named by --config.
 * readServiceConfig declares the options and lets QCommandLineParser process them, then reads the
 * config file first so the command-line values that follow add to its lists or replace its single
 * values. readConfigFile checks the top-level and update keys against fixed lists and reads
 * accounts, tokens, prices, session lifetime, the update answer and fault rules, keeping each
 * default where a key is absent. Every failure fills error with a message and answers false,
 * leaving config partly filled.
 */
#include "service_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// "USER:PASSWORD"; the password is everything after the first colon, so it may hold colons.
bool parseAccount(const QString& text, Account& account) {
    // indexOf gives -1 with no colon and 0 for an empty username; both are refused.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return false;
    }
    account.username = text.left(colon).toStdString();
    // mid(colon + 1) keeps every later colon in the password, e.g. bob:a:b gives password a:b.
    account.password = text.mid(colon + 1).toStdString();
    return true;
}

// value is assigned only on success, so a bad number leaves the earlier value in place.
bool readFloat(const QString& text, float& value) {
    bool ok = false;
    const float parsed = text.toFloat(&ok);
    if (ok) {
        value = parsed;
    }
    return ok;
}

// Unknown keys are refused rather than ignored, so a misspelled key gives an error naming it and
// where it sits.
bool checkKeys(const QJsonObject& object, const QStringList& known, const QString& where,
               QString& error) {
    for (const QString& key : object.keys()) {
        if (!known.contains(key)) {
            error = QStringLiteral("unknown key \"%1\" in %2").arg(key, where);
            return false;
        }
    }
    return true;
}

bool readUpdate(const QJsonObject& object, UpdateAnswer& update, QString& error) {
    if (!checkKeys(object,
                   {"available", "version", "release_date", "short_description", "long_description",
                    "bugfix", "features", "critical", "information_url", "download_url"},
                   "\"update\"", error)) {
        return false;
    }
    // Each field falls back to its current value when its key is absent or of another JSON type,
    // so a partial update object changes only the fields it names.
    update.available = object.value("available").toBool(update.available);
    update.version =
        object.value("version").toString(QString::fromStdString(update.version)).toStdString();
    update.releaseDate = object.value("release_date")
                             .toString(QString::fromStdString(update.releaseDate))
                             .toStdString();
    update.shortDescription = object.value("short_description")
                                  .toString(QString::fromStdString(update.shortDescription))
                                  .toStdString();
    update.longDescription = object.value("long_description")
                                 .toString(QString::fromStdString(update.longDescription))
                                 .toStdString();
    update.bugfix = object.value("bugfix").toBool(update.bugfix);
    update.features = object.value("features").toBool(update.features);
    update.critical = object.value("critical").toBool(update.critical);
    update.informationUrl = object.value("information_url")
                                .toString(QString::fromStdString(update.informationUrl))
                                .toStdString();
    update.downloadUrl = object.value("download_url")
                             .toString(QString::fromStdString(update.downloadUrl))
                             .toStdString();
    return true;
}

bool readConfigFile(const QString& path, ServiceConfig& config, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the config file %1").arg(path);
        return false;
    }
    // A valid document that is an array rather than an object also lands here, with parseError
    // then holding no parse error.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        error = QStringLiteral("config file %1 is not a JSON object: %2")
                    .arg(path, parseError.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    if (!checkKeys(root,
                   {"accounts", "software_tokens", "min_price", "max_price", "session_lifetime",
                    "update", "faults"},
                   "the config file", error)) {
        return false;
    }
    // Account entries' own keys are not checked and a missing upload_clearance means clearance; an
    // entry that is not an object reads as empty and is refused for its missing username.
    for (const QJsonValue& value : root.value("accounts").toArray()) {
        const QJsonObject object = value.toObject();
        Account account;
        account.username = object.value("username").toString().toStdString();
        account.password = object.value("password").toString().toStdString();
        account.uploadClearance = object.value("upload_clearance").toBool(true);
        if (account.username.empty()) {
            error = QStringLiteral("an account in the config file has no username");
            return false;
        }
        // File accounts go into config.accounts before command-line ones.
        config.accounts.push_back(account);
    }
    for (const QJsonValue& value : root.value("software_tokens").toArray()) {
        config.softwareTokens.push_back(value.toString().toStdString());
    }
    config.minPrice = static_cast<float>(root.value("min_price").toDouble(config.minPrice));
    config.maxPrice = static_cast<float>(root.value("max_price").toDouble(config.maxPrice));
    // toInt keeps the current value when session_lifetime is absent or not a whole number.
    config.sessionLifetimeSeconds =
        root.value("session_lifetime").toInt(config.sessionLifetimeSeconds);
    // A missing or non-object update reads as an empty object, which passes the key check and
    // changes nothing.
    if (!readUpdate(root.value("update").toObject(), config.update, error)) {
        return false;
    }
    for (const QJsonValue& value : root.value("faults").toArray()) {
        config.faultRules.push_back(value.toString().toStdString());
    }
    return true;
}

}  // namespace

bool readServiceConfig(const QStringList& arguments, ServiceConfig& config, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A local stand-in for the Pictarra web service: the SOAP endpoint\n" + QString(kSoapPath) +
        " and an upload endpoint, on 127.0.0.1.\n\n"
        "Fault rules: OPERATION[#N|#N-M|#N+|#*]=KIND[:ARG], OPERATION being an operation of\n"
        "the port or \"upload\"; call numbers count that operation's calls from 1, none means\n"
        "every call. Kinds for the SOAP operations:\n"
        "  critical[:TEXT]  temporary[:SECONDS[:TEXT]]  critical-temporary[:SECONDS[:TEXT]]\n"
        "  plain[:TEXT]  http500[:TEXT]  status:CODE  redirect[:URL]  html  delay:MS  drop\n"
        "  false (Boolean operations)  expire (ends the caller's session first)\n"
        "Kinds for the upload: refuse[:STATUS]  fail  empty  delay:MS");
    parser.addHelpOption();
    // The default "0" means value(port) always has text to convert.
    const QCommandLineOption port("port", "Port to listen on; 0 picks a free one (default).", "N",
                                  "0");
    const QCommandLineOption portFile("port-file", "Write the chosen port to FILE.", "FILE");
    const QCommandLineOption data("data", "Folder for calls.jsonl and received pictures.", "DIR");
    const QCommandLineOption configFile("config", "JSON config file.", "FILE");
    const QCommandLineOption account("account", "Member account (repeatable).", "USER:PASSWORD");
    const QCommandLineOption noClearance(
        "no-clearance", "The account USER is refused upload clearance (repeatable).", "USER");
    const QCommandLineOption token(
        "token",
        "Accepted software token (repeatable; default " + QString(kDefaultSoftwareToken) + ").",
        "TOKEN");
    const QCommandLineOption minPrice("min-price", "Lowest allowed price (default 1).", "X");
    const QCommandLineOption maxPrice("max-price", "Highest allowed price (default 100).", "X");
    const QCommandLineOption lifetime(
        "session-lifetime", "Sessions end SECONDS after they start (default 0: never).", "SECONDS");
    const QCommandLineOption updateAvailable("update-available",
                                             "isClientUpdateAvailable answers yes.");
    const QCommandLineOption updateVersion("update-version", "Version of the update.", "TEXT");
    const QCommandLineOption updateDate("update-date", "Release date of the update.", "TEXT");
    const QCommandLineOption updateDescription("update-description",
                                               "Long description of the update.", "TEXT");
    const QCommandLineOption updateCritical("update-critical", "The update is critical.");
    const QCommandLineOption updateUrl("update-url", "Download address of the update.", "URL");
    const QCommandLineOption fault(
        "fault",
        "Fault rule OPERATION[#N|#N-M|#N+]=KIND[:ARG] (repeatable), e.g. checkSession#2=critical.",
        "RULE");
    const QCommandLineOption quiet("quiet", "Print nothing per call.");
    parser.addOptions({port, portFile, data, configFile, account, noClearance, token, minPrice,
                       maxPrice, lifetime, updateAvailable, updateVersion, updateDate,
                       updateDescription, updateCritical, updateUrl, fault, quiet});
    // process() handles --help itself and ends the program on an unknown option or a missing
    // option value, so the code below sees only declared options.
    parser.process(arguments);

    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return false;
    }
    // The file is read before any other option so that later assignments from the command line
    // override it and list options append after its entries.
    if (parser.isSet(configFile) && !readConfigFile(parser.value(configFile), config, error)) {
        return false;
    }
    bool ok = false;
    // toInt refuses text that is not a whole number; the range check then keeps a valid TCP port,
    // 0 meaning any free port.
    config.port = parser.value(port).toInt(&ok);
    if (!ok || config.port < 0 || config.port > 65535) {
        error = QStringLiteral("--port needs a number from 0 to 65535");
        return false;
    }
    // An unset --port-file leaves portFile empty.
    config.portFile = parser.value(portFile).toStdString();
    config.dataDir = parser.value(data).toStdString();
    if (config.dataDir.empty()) {
        error = QStringLiteral("--data DIR is required");
        return false;
    }
    config.quiet = parser.isSet(quiet);
    for (const QString& text : parser.values(account)) {
        Account parsed;
        if (!parseAccount(text, parsed)) {
            // The message does not repeat the argument, since it holds the password.
            error = QStringLiteral("--account needs USER:PASSWORD");
            return false;
        }
        config.accounts.push_back(parsed);
    }
    // Runs after every account from the file and the command line is in, so it can name either;
    // only the first account with that name is changed.
    for (const QString& name : parser.values(noClearance)) {
        auto found =
            std::find_if(config.accounts.begin(), config.accounts.end(),
                         [&](const Account& a) { return a.username == name.toStdString(); });
        if (found == config.accounts.end()) {
            error = QStringLiteral("--no-clearance names no account: %1").arg(name);
            return false;
        }
        found->uploadClearance = false;
    }
    for (const QString& text : parser.values(token)) {
        config.softwareTokens.push_back(text.toStdString());
    }
    // The default token is used only when neither the file nor the command line named one.
    if (config.softwareTokens.empty()) {
        config.softwareTokens.push_back(kDefaultSoftwareToken);
    }
    // The || stops at the first bad number, and one message covers both options.
    if ((parser.isSet(minPrice) && !readFloat(parser.value(minPrice), config.minPrice)) ||
        (parser.isSet(maxPrice) && !readFloat(parser.value(maxPrice), config.maxPrice))) {
        error = QStringLiteral("--min-price and --max-price need numbers");
        return false;
    }
    if (parser.isSet(lifetime)) {
        // ok is reused here; negative values are refused, while 0 keeps sessions alive until the
        // service stops.
        config.sessionLifetimeSeconds = parser.value(lifetime).toInt(&ok);
        if (!ok || config.sessionLifetimeSeconds < 0) {
            error = QStringLiteral("--session-lifetime needs a number of seconds");
            return false;
        }
    }
    UpdateAnswer& update = config.update;
    // These flags can only turn an answer on: a true from the file stays true.
    update.available = update.available || parser.isSet(updateAvailable);
    update.critical = update.critical || parser.isSet(updateCritical);
    // Text options replace the file's value only when given; the short description and information
    // URL come only from the file.
    if (parser.isSet(updateVersion)) {
        update.version = parser.value(updateVersion).toStdString();
    }
    if (parser.isSet(updateDate)) {
        update.releaseDate = parser.value(updateDate).toStdString();
    }
    if (parser.isSet(updateDescription)) {
        update.longDescription = parser.value(updateDescription).toStdString();
    }
    if (parser.isSet(updateUrl)) {
        update.downloadUrl = parser.value(updateUrl).toStdString();
    }
    // Command-line rules go after the file's rules.
    for (const QString& text : parser.values(fault)) {
        config.faultRules.push_back(text.toStdString());
    }
    return true;
}
