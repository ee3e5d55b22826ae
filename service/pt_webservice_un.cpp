/*
 * Implements PictarraPort as SOAP over HTTP POST, one method per service operation. Each method
 * packs its named arguments and goes through scalar, structured or list, which all call invoke.
 * invoke checks the address scheme, posts the request with a SOAPAction header, and turns
 * transport failures, bad statuses and plain-text or HTML answers into ESOAPHTTPException before
 * handing the body to ReadSoapResponse. The helper chosen decides what a missing result becomes: a
 * default value, an empty optional or an empty list. GetPictarraPort is the only way to obtain
 * this implementation, and one HTTP client is reused for every call of a port.
 */
#include "pt_webservice_un.h"

#include "http_client.h"
#include "service_config.h"
#include "soap_values.h"

#include <QUrl>

#include <stdexcept>

namespace {

using SoapValues::Argument;

// Lives in the anonymous namespace, so code outside this file reaches it only through
// GetPictarraPort.
class TSoapPictarraPort : public PictarraPort {
  public:
    // The address is stored unchecked; invoke validates its scheme on every call, so a bad address
    // fails at the first operation, not here.
    explicit TSoapPictarraPort(const QString& address) : FAddress(address) {}

    // An absent result gives an empty string, which the uploader stores as SessionId and treats as
    // no session.
    QString startSession(const QString& software_token) override {
        return scalar<QString>(u"startSession", {Argument(u"software_token", software_token)});
    }
    bool checkSession(const QString& sid) override {
        return scalar<bool>(u"checkSession", {Argument(u"sid", sid)});
    }
    bool loginMember(const QString& sid, const QString& username,
                     const QString& password) override {
        // The argument names are the wire parameter names and must match the service's spelling
        // exactly.
        return scalar<bool>(u"loginMember", {Argument(u"sid", sid), Argument(u"username", username),
                                             Argument(u"password", password)});
    }
    bool logoutMember(const QString& sid) override {
        return scalar<bool>(u"logoutMember", {Argument(u"sid", sid)});
    }
    bool checkMemberLogin(const QString& sid) override {
        return scalar<bool>(u"checkMemberLogin", {Argument(u"sid", sid)});
    }
    bool checkPhotographerSubmissionAgreement(const QString& sid) override {
        return scalar<bool>(u"checkPhotographerSubmissionAgreement", {Argument(u"sid", sid)});
    }
    bool isReadyToUploadImages(const QString& sid) override {
        return scalar<bool>(u"isReadyToUploadImages", {Argument(u"sid", sid)});
    }
    std::optional<imageUploadRequestData> getImageUploadData(const QString& sid,
                                                             const QString& filename) override {
        return structured<imageUploadRequestData>(
            u"getImageUploadData", {Argument(u"sid", sid), Argument(u"filename", filename)});
    }
    bool completeImageUpload(const QString& sid, const QString& upload_response,
                             const imageUploadCompletionData& image_info) override {
        // False comes back both when the service refuses and when it sends no result;
        // UploadCompleted treats either as not accepted.
        return scalar<bool>(u"completeImageUpload",
                            {Argument(u"sid", sid), Argument(u"upload_response", upload_response),
                             Argument(u"image_info", image_info)});
    }
    // An empty optional here makes StartSession throw, because it refuses to go on without price
    // limits.
    std::optional<imagePriceLimits> getMinMaxImagePrices(const QString& sid) override {
        return structured<imagePriceLimits>(u"getMinMaxImagePrices", {Argument(u"sid", sid)});
    }
    std::optional<clientVersionUpdateResponse> isClientUpdateAvailable(
        const QString& sid, const QString& current_version) override {
        return structured<clientVersionUpdateResponse>(
            u"isClientUpdateAvailable",
            {Argument(u"sid", sid), Argument(u"current_version", current_version)});
    }
    // A missing result and a genuinely empty category list both come back as an empty array.
    imageCategoryInfoArray getImageCategories(const QString& sid) override {
        return list<imageCategoryInfoArray>(u"getImageCategories", {Argument(u"sid", sid)});
    }
    void setImageSearchParams(const QString& sid, const imageSearchParams& search_params) override {
        // The None kind asks for no result, so only a failure thrown by invoke tells the caller
        // anything.
        invoke(u"setImageSearchParams",
               {Argument(u"sid", sid), Argument(u"search_params", search_params)},
               TSoapResultKind::None);
    }
    std::optional<imageSearchResult> searchImagesByCategory(const QString& sid,
                                                            std::int32_t amount_per_page,
                                                            std::int32_t page_num,
                                                            std::int32_t category_id) override {
        return structured<imageSearchResult>(
            u"searchImagesByCategory",
            {Argument(u"sid", sid), Argument(u"amount_per_page", amount_per_page),
             Argument(u"page_num", page_num), Argument(u"category_id", category_id)});
    }
    std::optional<imageSearchResult> getAllImagesInSet(const QString& sid,
                                                       std::int32_t amount_per_page,
                                                       std::int32_t page_num,
                                                       const QString& image_tag) override {
        return structured<imageSearchResult>(
            u"getAllImagesInSet",
            {Argument(u"sid", sid), Argument(u"amount_per_page", amount_per_page),
             Argument(u"page_num", page_num), Argument(u"image_tag", image_tag)});
    }
    std::optional<imageLongInfo> getImageInfo(const QString& sid,
                                              const QString& image_tag) override {
        return structured<imageLongInfo>(
            u"getImageInfo", {Argument(u"sid", sid), Argument(u"image_tag", image_tag)});
    }
    std::optional<imageSearchResult> searchImagesByKeywords(const QString& sid,
                                                            std::int32_t amount_per_page,
                                                            std::int32_t page_num,
                                                            const QString& keywords) override {
        return structured<imageSearchResult>(
            u"searchImagesByKeywords",
            {Argument(u"sid", sid), Argument(u"amount_per_page", amount_per_page),
             Argument(u"page_num", page_num), Argument(u"keywords", keywords)});
    }
    bool addImageToCart(const QString& sid, const QString& image_tag,
                        std::int32_t resize_type) override {
        return scalar<bool>(u"addImageToCart",
                            {Argument(u"sid", sid), Argument(u"image_tag", image_tag),
                             Argument(u"resize_type", resize_type)});
    }
    bool removeImageFromCart(const QString& sid, const QString& image_tag) override {
        return scalar<bool>(u"removeImageFromCart",
                            {Argument(u"sid", sid), Argument(u"image_tag", image_tag)});
    }
    std::optional<cartTotalInfo> getCartTotal(const QString& sid) override {
        return structured<cartTotalInfo>(u"getCartTotal", {Argument(u"sid", sid)});
    }
    std::optional<cartImagesResult> getCartImages(const QString& sid, std::int32_t amount_per_page,
                                                  std::int32_t page_num) override {
        return structured<cartImagesResult>(
            u"getCartImages", {Argument(u"sid", sid), Argument(u"amount_per_page", amount_per_page),
                               Argument(u"page_num", page_num)});
    }
    QString getCheckoutURL(const QString& sid, std::int32_t callback_port) override {
        return scalar<QString>(u"getCheckoutURL",
                               {Argument(u"sid", sid), Argument(u"callback_port", callback_port)});
    }
    purchasedImageLinkArray getPurchasedImageLinks(const QString& sid) override {
        return list<purchasedImageLinkArray>(u"getPurchasedImageLinks", {Argument(u"sid", sid)});
    }
    void finalizeCheckout(const QString& sid) override {
        invoke(u"finalizeCheckout", {Argument(u"sid", sid)}, TSoapResultKind::None);
    }

  private:
    // A missing result becomes a value-initialized T: false for bool and an empty QString. For
    // example, checkSession with no result reads as a failed session in VerifySession, which then
    // tries to log in again or start a new session.
    template <typename T>
    T scalar(QStringView operation, const QList<TSoapArgument>& arguments) {
        const auto result = invoke(operation, arguments, TSoapResultKind::Scalar);
        return result ? SoapValues::Read<T>(*result) : T{};
    }

    // Unlike scalar and list, this helper keeps a missing result distinct from a default-filled
    // record.
    template <typename T>
    std::optional<T> structured(QStringView operation, const QList<TSoapArgument>& arguments) {
        const auto result = invoke(operation, arguments, TSoapResultKind::Structured);
        if (!result) {
            return std::nullopt;
        }
        return SoapValues::Read<T>(*result);
    }

    // Lists are read with the Structured kind, the same as records; only the empty fallback
    // differs.
    template <typename T>
    T list(QStringView operation, const QList<TSoapArgument>& arguments) {
        const auto result = invoke(operation, arguments, TSoapResultKind::Structured);
        return result ? SoapValues::Read<T>(*result) : T{};
    }

    std::optional<TSoapValue> invoke(QStringView operation, const QList<TSoapArgument>& arguments,
                                     TSoapResultKind kind);

    QString FAddress;
    THttpClient FHttp;  // kept, so the connection stays open between calls
};

std::optional<TSoapValue> TSoapPictarraPort::invoke(QStringView operation,
                                                    const QList<TSoapArgument>& arguments,
                                                    TSoapResultKind kind) {
    // The scheme is lowercased, so an address starting with HTTPS passes. An address with any
    // other scheme, or with none, throws before any traffic.
    const QString scheme = QUrl(FAddress).scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        throw ESOAPHTTPException(
            QStringLiteral("Invalid url '%1' - only supports 'http' and 'https' schemes")
                .arg(FAddress));
    }
    const QString name = operation.toString();
    THttpResponse response;
    // Transport errors keep their NoAnswer flag. The uploader relies on it to treat an unreachable
    // service as a temporary failure with a fixed pause instead of failing the picture.
    try {
        response = FHttp.Post(FAddress, "text/xml", {{"SOAPAction", SoapActionOf(name)}},
                              BuildSoapRequest(name, arguments));
    } catch (const EHttpError& error) {
        throw ESOAPHTTPException(error.Message(), error.NoAnswer);
    }
    // A fault comes with status 500, and is read like any answer.
    if (response.Status >= 300 && response.Status != 500) {
        // One arg() for all three: the server's status text may itself hold "%1".
        throw ESOAPHTTPException(
            QStringLiteral("%1 (%2) - '%3'")
                .arg(response.StatusText, QString::number(response.Status), FAddress));
    }
    // Parameters after the first ';' are dropped before comparing, so "Text/HTML; charset=utf-8"
    // becomes "text/html" and is rejected.
    const QByteArray mediaType =
        response.ContentType.left(response.ContentType.indexOf(';')).trimmed().toLower();
    // Only these two types are refused here; any other content type goes on to parsing.
    if (mediaType == "text/plain" || mediaType == "text/html") {
        throw ESOAPHTTPException(
            QStringLiteral(
                "Received content of invalid Content-Type setting: %1 - SOAP expects \"text/xml\"")
                .arg(QString::fromLatin1(response.ContentType)));
    }
    // The kind tells the reader what shape of result the operation expects, or that none is
    // expected.
    return ReadSoapResponse(response.Body, kind);
}

}  // namespace

// The surrounding double quotes are part of the header value. The operation name is appended to a
// fixed prefix that ends in '#'.
QByteArray SoapActionOf(const QString& operation) {
    return "\"http://schemas.xmlsoap.org/soap/envelope/#ptwebservice#" + operation.toUtf8() + '"';
}

// Asking for WSDL always throws std::invalid_argument. An empty Address falls back to
// DefaultSoapHostAddress, and the uploader's default constructor passes false and ServiceAddress.
std::unique_ptr<PictarraPort> GetPictarraPort(bool UseWSDL, const QString& Address) {
    if (UseWSDL) {
        throw std::invalid_argument("reading the service description (WSDL) is not supported");
    }
    return std::make_unique<TSoapPictarraPort>(
        Address.isEmpty() ? QString::fromLatin1(DefaultSoapHostAddress) : Address);
}
