#include "self_signed_certificate.h"

#include <stdexcept>

namespace {

// Valid from one day before now to one day after, so small clock differences do not make it not
// yet valid or expired.
constexpr long kValiditySeconds = 24 * 60 * 60;

}  // namespace

TSelfSignedCertificate::TSelfSignedCertificate()
    : FKey(EVP_EC_gen("P-256")), FCertificate(X509_new()) {
    X509* certificate = FCertificate.get();
    if (!FKey || certificate == nullptr) {
        throw std::runtime_error("cannot create a test certificate");
    }
    X509_NAME* name = X509_get_subject_name(certificate);
    // The && chain stops at the first step that fails; the issuer is set only after the CN is
    // added, so it matches the full subject.
    const bool built =
        X509_set_version(certificate, X509_VERSION_3) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(certificate), -kValiditySeconds) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds) != nullptr &&
        X509_set_pubkey(certificate, FKey.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(certificate, name) == 1 &&
        X509_sign(certificate, FKey.get(), EVP_sha256()) > 0;
    if (!built) {
        throw std::runtime_error("cannot sign a test certificate");
    }
}
