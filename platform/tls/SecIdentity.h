// Certificates and identities (a certificate with its private key) for the
// TLS layer, made from PEM text.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

class SecCertificate {
 public:
  explicit SecCertificate(X509* certificate);  // takes ownership
  ~SecCertificate();
  SecCertificate(const SecCertificate&) = delete;
  SecCertificate& operator=(const SecCertificate&) = delete;
  X509* x509() const { return certificate_; }

 private:
  X509* certificate_;
};
using SecCertificateRef = std::shared_ptr<SecCertificate>;

class SecIdentity {
 public:
  SecIdentity(SecCertificateRef certificate, EVP_PKEY* privateKey);  // takes the key
  ~SecIdentity();
  SecIdentity(const SecIdentity&) = delete;
  SecIdentity& operator=(const SecIdentity&) = delete;
  const SecCertificateRef& certificate() const { return certificate_; }
  EVP_PKEY* privateKey() const { return privateKey_; }

 private:
  SecCertificateRef certificate_;
  EVP_PKEY* privateKey_;
};
using SecIdentityRef = std::shared_ptr<SecIdentity>;

// The settings array of certificates: a SecIdentityRef first, then
// SecCertificateRef entries.
using SSLCertificateArray = std::vector<std::any>;

// nullptr when the text holds no certificate.
SecCertificateRef SecCertificateCreateWithPEM(const std::string& pem);
// nullptr when either part is missing or the key does not belong to the
// certificate.
SecIdentityRef SecIdentityCreateWithPEM(const std::string& certificatePEM,
                                        const std::string& privateKeyPEM);
