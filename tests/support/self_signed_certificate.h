#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

// A throw-away key and a certificate for 127.0.0.1 signed with it, which no client trusts.
class TSelfSignedCertificate {
  public:
    TSelfSignedCertificate();
    X509* Certificate() const { return FCertificate.get(); }
    EVP_PKEY* Key() const { return FKey.get(); }

  private:
    struct TKeyFree {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct TCertificateFree {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    std::unique_ptr<EVP_PKEY, TKeyFree> FKey;
    std::unique_ptr<X509, TCertificateFree> FCertificate;
};
