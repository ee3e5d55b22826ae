#pragma once

#include "pictarra_types.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The Pictarra web service: one SOAP 1.1 port type with 24 operations, in the rpc style
// with SOAP encoding. Every call is synchronous. A fault answer raises ERemotableException,
// a failed exchange ESOAPHTTPException, a message that is no valid response ESOAPException
// (soap_errors.h). A structured result the service left out comes back as none.
class PictarraPort {
  public:
    virtual ~PictarraPort() = default;

    virtual QString startSession(const QString& software_token) = 0;
    virtual bool checkSession(const QString& sid) = 0;
    virtual bool loginMember(const QString& sid, const QString& username,
                             const QString& password) = 0;
    virtual bool logoutMember(const QString& sid) = 0;
    virtual bool checkMemberLogin(const QString& sid) = 0;
    virtual bool checkPhotographerSubmissionAgreement(const QString& sid) = 0;
    virtual bool isReadyToUploadImages(const QString& sid) = 0;
    virtual std::optional<imageUploadRequestData> getImageUploadData(const QString& sid,
                                                                     const QString& filename) = 0;
    virtual bool completeImageUpload(const QString& sid, const QString& upload_response,
                                     const imageUploadCompletionData& image_info) = 0;
    virtual std::optional<imagePriceLimits> getMinMaxImagePrices(const QString& sid) = 0;
    virtual std::optional<clientVersionUpdateResponse> isClientUpdateAvailable(
        const QString& sid, const QString& current_version) = 0;
    virtual imageCategoryInfoArray getImageCategories(const QString& sid) = 0;
    virtual void setImageSearchParams(const QString& sid,
                                      const imageSearchParams& search_params) = 0;
    virtual std::optional<imageSearchResult> searchImagesByCategory(const QString& sid,
                                                                    std::int32_t amount_per_page,
                                                                    std::int32_t page_num,
                                                                    std::int32_t category_id) = 0;
    virtual std::optional<imageSearchResult> getAllImagesInSet(const QString& sid,
                                                               std::int32_t amount_per_page,
                                                               std::int32_t page_num,
                                                               const QString& image_tag) = 0;
    virtual std::optional<imageLongInfo> getImageInfo(const QString& sid,
                                                      const QString& image_tag) = 0;
    virtual std::optional<imageSearchResult> searchImagesByKeywords(const QString& sid,
                                                                    std::int32_t amount_per_page,
                                                                    std::int32_t page_num,
                                                                    const QString& keywords) = 0;
    virtual bool addImageToCart(const QString& sid, const QString& image_tag,
                                std::int32_t resize_type) = 0;
    virtual bool removeImageFromCart(const QString& sid, const QString& image_tag) = 0;
    virtual std::optional<cartTotalInfo> getCartTotal(const QString& sid) = 0;
    virtual std::optional<cartImagesResult> getCartImages(const QString& sid,
                                                          std::int32_t amount_per_page,
                                                          std::int32_t page_num) = 0;
    virtual QString getCheckoutURL(const QString& sid, std::int32_t callback_port) = 0;
    virtual purchasedImageLinkArray getPurchasedImageLinks(const QString& sid) = 0;
    virtual void finalizeCheckout(const QString& sid) = 0;
};

// A port that talks to the service at Address (the endpoint URL; empty: the build's default
// SOAP host). Reading the service description (UseWSDL) is not supported: this client always
// knows its endpoint, so asking for it throws std::invalid_argument.
std::unique_ptr<PictarraPort> GetPictarraPort(bool UseWSDL = false, const QString& Address = {});

// The SOAPAction header value of an operation, quotes included.
QByteArray SoapActionOf(const QString& operation);
