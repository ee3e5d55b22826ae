#pragma once

#include <string_view>

// The operations of the PictarraPort port type, in their declared order.
inline constexpr std::string_view kPortOperations[] = {
    "startSession",
    "checkSession",
    "loginMember",
    "logoutMember",
    "checkMemberLogin",
    "checkPhotographerSubmissionAgreement",
    "isReadyToUploadImages",
    "getImageUploadData",
    "completeImageUpload",
    "getMinMaxImagePrices",
    "isClientUpdateAvailable",
    "getImageCategories",
    "setImageSearchParams",
    "searchImagesByCategory",
    "getAllImagesInSet",
    "getImageInfo",
    "searchImagesByKeywords",
    "addImageToCart",
    "removeImageFromCart",
    "getCartTotal",
    "getCartImages",
    "getCheckoutURL",
    "getPurchasedImageLinks",
    "finalizeCheckout",
};

// The name the upload endpoint goes by in fault rules and in the call record.
inline constexpr std::string_view kUploadOperation = "upload";

inline bool isPortOperation(std::string_view name) {
    for (std::string_view operation : kPortOperations) {
        if (operation == name) {
            return true;
        }
    }
    return false;
}

// Operations this service answers with a Boolean.
inline bool answersBoolean(std::string_view name) {
    return name == "checkSession" || name == "loginMember" || name == "checkMemberLogin" ||
           name == "isReadyToUploadImages" || name == "completeImageUpload";
}
