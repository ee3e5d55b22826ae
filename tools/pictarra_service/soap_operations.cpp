/*
 * Implements the SOAP operations against ServiceState. runOperation looks up a name-to-function
 * table and calls the matching function. Each operation reads its parameters as text, checks the
 * session, and returns an OperationOutcome holding either a SoapFault or a SoapResult. For
 * uploads, getImageUploadData opens a slot and tells the client the URL and the multipart text
 * that must wrap the file. completeImageUpload then checks image_info, completes the upload named
 * by its receipt, and writes the details as JSON beside the stored picture. Bad caller input gets
 * the Client fault code, and everything else gets Server.
 */
#include "soap_operations.h"

#include "operation_names.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <map>

namespace {

// The default code is Server. Checks on the caller's own input pass "SOAP-ENV:Client".
OperationOutcome fault(const std::string& text, const std::string& code = "SOAP-ENV:Server") {
    OperationOutcome outcome;
    outcome.fault = SoapFault{code, text, {}, {}};
    return outcome;
}

OperationOutcome answer(SoapResult result) {
    return {std::nullopt, std::move(result)};
}

OperationOutcome unknownSession() {
    return fault("Invalid or expired session");
}

// The name goes into a quoted multipart header: keep it to one line and without quotes.
std::string dispositionFilename(const std::string& filename) {
    // a"b followed by CR LF and c becomes a%22b, two spaces, then c.
    std::string result;
    for (char c : filename) {
        if (c == '"') {
            result += "%22";
        } else if (c == '\r' || c == '\n') {
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

OperationOutcome startSession(const SoapRequest& request, ServiceState& state) {
    // The token is checked before any session is created, so a bad token leaves no session behind.
    if (!state.acceptsToken(request.text("software_token"))) {
        return fault("Invalid software token");
    }
    return answer(SoapResult::string(state.startSession()));
}

OperationOutcome checkSession(const SoapRequest& request, ServiceState& state) {
    // Never faults. An unknown or expired session simply answers false.
    return answer(SoapResult::boolean(state.session(request.text("sid")).has_value()));
}

OperationOutcome loginMember(const SoapRequest& request, ServiceState& state) {
    const std::optional<bool> accepted =
        state.login(request.text("sid"), request.text("username"), request.text("password"));
    // nullopt means the session is unknown and gives a fault. false means the credentials did not
    // match.
    return accepted ? answer(SoapResult::boolean(*accepted)) : unknownSession();
}

OperationOutcome checkMemberLogin(const SoapRequest& request, ServiceState& state) {
    const std::optional<SessionView> session = state.session(request.text("sid"));
    // Also answers false rather than faulting when the session is unknown.
    return answer(SoapResult::boolean(session && !session->member.empty()));
}

OperationOutcome isReadyToUploadImages(const SoapRequest& request, ServiceState& state) {
    const std::optional<SessionView> session = state.session(request.text("sid"));
    return session ? answer(SoapResult::boolean(session->uploadClearance)) : unknownSession();
}

OperationOutcome getImageUploadData(const SoapRequest& request, ServiceState& state) {
    const std::string sid = request.text("sid");
    // The checks run in this order: session, login, upload clearance, then file name, and each
    // failure is a Server fault.
    const std::optional<SessionView> session = state.session(sid);
    if (!session) {
        return unknownSession();
    }
    if (session->member.empty()) {
        return fault("Not logged in");
    }
    if (!session->uploadClearance) {
        return fault("This account may not upload images");
    }
    const std::string filename = request.text("filename");
    if (filename.empty()) {
        return fault("No file name given");
    }
    std::string boundary;
    // openUpload fills boundary, which the answer uses in both the content type and the wrapper
    // text.
    const std::string token = state.openUpload(sid, filename, boundary);
    // The client sends data_prefix, then the file bytes, then data_postfix. The lines end in bare
    // \n, and the part type is always image/jpeg.
    return answer(SoapResult::structure(
        "imageUploadRequestData",
        {{"upload_url", "xsd:string", state.baseUrl() + "/upload/" + token},
         {"upload_content_type", "xsd:string", "multipart/form-data; boundary=" + boundary},
         {"data_prefix", "xsd:string",
          "--" + boundary + "\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
              dispositionFilename(filename) + "\"\nContent-Type: image/jpeg\n\n"},
         {"data_postfix", "xsd:string", "\n--" + boundary + "--\n"}}));
}

// The completion data beside the stored picture, as PICTURE.json.
bool writeCompletion(const ServiceState& state, const ReceivedUpload& upload, const SoapParam& info,
                     float price) {
    QJsonObject object;
    // at() throws when a field is missing. completeImageUpload has already checked that all five
    // exist.
    object.insert("description", QString::fromStdString(info.fields.at("description")));
    object.insert("keywords", QString::fromStdString(info.fields.at("keywords")));
    object.insert("price", static_cast<double>(price));
    object.insert("price_text", QString::fromStdString(info.fields.at("price")));
    bool flag = false;
    // The result is ignored because completeImageUpload has already checked both flags. The same
    // flag is reused for both fields.
    parseSoapBoolean(info.fields.at("allow_resized"), flag);
    object.insert("allow_resized", flag);
    parseSoapBoolean(info.fields.at("has_release"), flag);
    object.insert("has_release", flag);
    object.insert("filename", QString::fromStdString(upload.filename));
    object.insert("picture", QString::fromStdString(upload.storedPath));
    object.insert("bytes", static_cast<qint64>(upload.bytes));
    object.insert("md5", QString::fromStdString(upload.md5));
    object.insert("session", QString::fromStdString(upload.sessionId));
    // The JSON goes to the data folder plus the stored path with ".json" appended, so "PICTURE"
    // gets "PICTURE.json".
    QFile file(QDir(QString::fromStdString(state.config().dataDir))
                   .filePath(QString::fromStdString(upload.storedPath) + ".json"));
    // The result is false if the file cannot be opened or the write reports an error.
    return file.open(QIODevice::WriteOnly) &&
           file.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

OperationOutcome completeImageUpload(const SoapRequest& request, ServiceState& state) {
    const std::string sid = request.text("sid");
    // The session is checked before the parameters, so an unknown session takes precedence over a
    // malformed image_info.
    if (!state.session(sid)) {
        return unknownSession();
    }
    const SoapParam* info = request.param("image_info");
    if (info == nullptr || !info->structured) {
        return fault("image_info is missing or not an imageUploadCompletionData",
                     "SOAP-ENV:Client");
    }
    // All five fields are required, and the first one missing is named in the Client fault.
    for (const char* field : {"description", "keywords", "price", "allow_resized", "has_release"}) {
        if (!info->fields.count(field)) {
            return fault(std::string("image_info has no ") + field, "SOAP-ENV:Client");
        }
    }
    float price = 0;
    bool flag = false;
    // Both flags are parsed here only to check them, and writeCompletion reads them again. Because
    // all checks come before completeUpload, a rejected image_info leaves the upload open for
    // another try.
    if (!parseSoapFloat(info->fields.at("price"), price)) {
        return fault("image_info.price is not an xsd:float", "SOAP-ENV:Client");
    }
    if (!parseSoapBoolean(info->fields.at("allow_resized"), flag) ||
        !parseSoapBoolean(info->fields.at("has_release"), flag)) {
        return fault("image_info.allow_resized and has_release must be xsd:boolean",
                     "SOAP-ENV:Client");
    }
    // This is empty when the receipt is unknown, belongs to another session or has already been
    // completed. That case answers false rather than a fault.
    const std::optional<ReceivedUpload> upload =
        state.completeUpload(sid, request.text("upload_response"));
    if (!upload) {
        return answer(SoapResult::boolean(false));
    }
    if (!writeCompletion(state, *upload, *info, price)) {
        return fault("Cannot store the image information");
    }
    return answer(SoapResult::boolean(true));
}

OperationOutcome getMinMaxImagePrices(const SoapRequest& request, ServiceState& state) {
    if (!state.session(request.text("sid"))) {
        return unknownSession();
    }
    // The limits come from the configuration, in the same nine-digit text that soapFloat produces.
    return answer(SoapResult::structure(
        "imagePriceLimits", {{"min", "xsd:float", soapFloat(state.config().minPrice)},
                             {"max", "xsd:float", soapFloat(state.config().maxPrice)}}));
}

OperationOutcome isClientUpdateAvailable(const SoapRequest& request, ServiceState& state) {
    if (!state.session(request.text("sid"))) {
        return unknownSession();
    }
    const UpdateAnswer& update = state.config().update;
    // Every field comes from the configured update answer, so the reply is the same for every
    // session.
    return answer(SoapResult::structure(
        "clientVersionUpdateResponse",
        {{"update_available", "xsd:boolean", soapBoolean(update.available)},
         {"new_version_number", "xsd:string", update.version},
         {"release_date", "xsd:string", update.releaseDate},
         {"new_features_description_short", "xsd:string", update.shortDescription},
         {"new_features_description_long", "xsd:string", update.longDescription},
         {"bugfix_update", "xsd:boolean", soapBoolean(update.bugfix)},
         {"features_update", "xsd:boolean", soapBoolean(update.features)},
         {"critical_update", "xsd:boolean", soapBoolean(update.critical)},
         {"information_url", "xsd:string", update.informationUrl},
         {"download_url", "xsd:string", update.downloadUrl}}));
}

using Operation = std::function<OperationOutcome(const SoapRequest&, ServiceState&)>;

const std::map<std::string, Operation>& operations() {
    // The table is built on the first call, and the language makes that one-time setup
    // thread-safe. Keys must match the operation's local name exactly, including case.
    static const std::map<std::string, Operation> table = {
        {"startSession", startSession},
        {"checkSession", checkSession},
        {"loginMember", loginMember},
        {"checkMemberLogin", checkMemberLogin},
        {"isReadyToUploadImages", isReadyToUploadImages},
        {"getImageUploadData", getImageUploadData},
        {"completeImageUpload", completeImageUpload},
        {"getMinMaxImagePrices", getMinMaxImagePrices},
        {"isClientUpdateAvailable", isClientUpdateAvailable},
    };
    return table;
}

}  // namespace

OperationOutcome runOperation(const SoapRequest& request, ServiceState& state) {
    // There are three outcomes: a known name runs its function, a name isPortOperation accepts
    // gets a "not offered" fault, and any other name gets "Procedure '...' not present".
    auto found = operations().find(request.operation);
    if (found != operations().end()) {
        return found->second(request, state);
    }
    if (isPortOperation(request.operation)) {
        return fault("Operation " + request.operation + " is not offered by this local service");
    }
    return fault("Procedure '" + request.operation + "' not present");
}
