/*
 * Plain records exchanged with the Pictarra service, plus list aliases and a compile-time table of
 * their wire type names. VisitFields takes any callable and calls it once per field, in declared
 * order, with the wire name and a mutable reference to the member. One generic routine can
 * therefore both fill a record from an answer and emit it into a request. Nested records appear
 * either as QList members or as std::optional members that can be left empty, and SoapTypeName
 * gives each struct its registered name.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The structured and array types of the Pictarra web service, registered on the wire in
// the namespace "urn:Pictarra" under these very names. Each type lists its fields, in their
// declared order, through VisitFields, which is how they are written and read.

struct imageUploadRequestData {
    // The uploader posts the file to upload_url with upload_content_type as the media type. It
    // places the file's bytes between data_prefix and data_postfix, whose line feeds
    // BuildUploadBody turns into CR LF.
    QString upload_url;
    QString upload_content_type;
    QString data_prefix;
    QString data_postfix;
    // VisitFields is not const and hands out non-const references, so it cannot be called on a
    // const record. A visitor that only writes still needs a mutable copy.
    template <typename V>
    void VisitFields(V&& v) {
        v("upload_url", upload_url);
        v("upload_content_type", upload_content_type);
        v("data_prefix", data_prefix);
        v("data_postfix", data_postfix);
    }
};

struct imageUploadCompletionData {
    QString description;
    QString keywords;
    // UploadCompleted fills this record: price is the image's double Price narrowed to float, and
    // each flag is true only when the image's option equals exactly 1.
    float price = 0;
    bool allow_resized = false;
    bool has_release = false;
    template <typename V>
    void VisitFields(V&& v) {
        v("description", description);
        v("keywords", keywords);
        v("price", price);
        v("allow_resized", allow_resized);
        v("has_release", has_release);
    }
};

struct imagePriceLimits {
    float min = 0;
    float max = 0;
    template <typename V>
    void VisitFields(V&& v) {
        v("min", min);
        v("max", max);
    }
};

// Returned by isClientUpdateAvailable, which the update check calls while the reminder is due.
struct clientVersionUpdateResponse {
    bool update_available = false;
    QString new_version_number;
    QString release_date;
    QString new_features_description_short;
    QString new_features_description_long;
    bool bugfix_update = false;
    bool features_update = false;
    bool critical_update = false;
    QString information_url;
    QString download_url;
    template <typename V>
    void VisitFields(V&& v) {
        v("update_available", update_available);
        v("new_version_number", new_version_number);
        v("release_date", release_date);
        v("new_features_description_short", new_features_description_short);
        v("new_features_description_long", new_features_description_long);
        v("bugfix_update", bugfix_update);
        v("features_update", features_update);
        v("critical_update", critical_update);
        v("information_url", information_url);
        v("download_url", download_url);
    }
};

struct imageCategoryInfo {
    std::int32_t id = 0;
    QString name;
    template <typename V>
    void VisitFields(V&& v) {
        v("id", id);
        v("name", name);
    }
};

struct imageShortInfo {
    QString tag;
    bool is_from_image_set = false;
    QString info_url;
    QString sm_thumb_url;
    QString med_thumb_url;
    template <typename V>
    void VisitFields(V&& v) {
        v("tag", tag);
        v("is_from_image_set", is_from_image_set);
        v("info_url", info_url);
        v("sm_thumb_url", sm_thumb_url);
        v("med_thumb_url", med_thumb_url);
    }
};

struct imageResizeInfo {
    std::int32_t resize_type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float price = 0;
    template <typename V>
    void VisitFields(V&& v) {
        v("resize_type", resize_type);
        v("width", width);
        v("height", height);
        v("price", price);
    }
};

using imageCategoryInfoArray = QList<imageCategoryInfo>;
using imageShortInfoArray = QList<imageShortInfo>;
using imageResizeInfoArray = QList<imageResizeInfo>;
using purchasedImageLinkArray = QStringList;

// The images member hands the visitor a whole QList, so a visitor must handle lists of records as
// well as scalars.
struct imageSearchResult {
    std::int32_t total_pages = 0;
    std::int32_t total_images = 0;
    imageShortInfoArray images;
    template <typename V>
    void VisitFields(V&& v) {
        v("total_pages", total_pages);
        v("total_images", total_images);
        v("images", images);
    }
};

struct imageLongInfo {
    imageResizeInfoArray resizes;
    QString keywords;
    QString info_url;
    QString sm_thumb_url;
    QString med_thumb_url;
    template <typename V>
    void VisitFields(V&& v) {
        v("resizes", resizes);
        v("keywords", keywords);
        v("info_url", info_url);
        v("sm_thumb_url", sm_thumb_url);
        v("med_thumb_url", med_thumb_url);
    }
};

struct imageSearchParams {
    float max_price = 0;
    template <typename V>
    void VisitFields(V&& v) {
        v("max_price", max_price);
    }
};

struct cartTotalInfo {
    float total = 0;
    float discount = 0;
    template <typename V>
    void VisitFields(V&& v) {
        v("total", total);
        v("discount", discount);
    }
};

struct cartImageInfo {
    QString tag;
    // resize_info reaches the visitor as a std::optional, so the visitor decides how an empty one
    // is written and how a missing one is read.
    std::optional<imageResizeInfo> resize_info;
    QString info_url;
    QString sm_thumb_url;
    QString med_thumb_url;
    template <typename V>
    void VisitFields(V&& v) {
        v("tag", tag);
        v("resize_info", resize_info);
        v("info_url", info_url);
        v("sm_thumb_url", sm_thumb_url);
        v("med_thumb_url", med_thumb_url);
    }
};

using cartImageInfoArray = QList<cartImageInfo>;

struct cartImagesResult {
    std::int32_t total_pages = 0;
    std::int32_t total_images = 0;
    cartImageInfoArray images;
    // As with resize_info, the visitor sees the optional itself, not a cartTotalInfo.
    std::optional<cartTotalInfo> cart_total_info;
    template <typename V>
    void VisitFields(V&& v) {
        v("total_pages", total_pages);
        v("total_images", total_images);
        v("images", images);
        v("cart_total_info", cart_total_info);
    }
};

// Each type's name on the wire.
template <typename T>
constexpr const char* SoapTypeName();
// Each use writes an explicit specialization that returns the stringized argument, so
// PT_SOAP_TYPE_NAME(cartTotalInfo) gives "cartTotalInfo". The primary template has no definition,
// so asking for an unlisted type does not build.
#define PT_SOAP_TYPE_NAME(type)                  \
    template <>                                  \
    constexpr const char* SoapTypeName<type>() { \
        return #type;                            \
    }
// Every struct above gets an entry; the list aliases get none.
PT_SOAP_TYPE_NAME(imageUploadRequestData)
PT_SOAP_TYPE_NAME(imageUploadCompletionData)
PT_SOAP_TYPE_NAME(imagePriceLimits)
PT_SOAP_TYPE_NAME(clientVersionUpdateResponse)
PT_SOAP_TYPE_NAME(imageCategoryInfo)
PT_SOAP_TYPE_NAME(imageShortInfo)
PT_SOAP_TYPE_NAME(imageSearchResult)
PT_SOAP_TYPE_NAME(imageResizeInfo)
PT_SOAP_TYPE_NAME(imageLongInfo)
PT_SOAP_TYPE_NAME(imageSearchParams)
PT_SOAP_TYPE_NAME(cartTotalInfo)
PT_SOAP_TYPE_NAME(cartImageInfo)
PT_SOAP_TYPE_NAME(cartImagesResult)
#undef PT_SOAP_TYPE_NAME
