/*
 * Wraps OpenSSL certificate and key objects in shared, owning classes that free them on
 * destruction, and builds them from PEM text read through in-memory BIOs. SecIdentityCreateWithPEM
 * reuses the certificate parser, then accepts a private key only if it matches that certificate.
 */
#include "platform/tls/SecIdentity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

SecCertificate::SecCertificate(X509* certificate) : certificate_(certificate) {}

SecCertificate::~SecCertificate() { X509_free(certificate_); }

SecIdentity::SecIdentity(SecCertificateRef certificate, EVP_PKEY* privateKey)
    : certificate_(std::move(certificate)), privateKey_(privateKey) {}

SecIdentity::~SecIdentity() { EVP_PKEY_free(privateKey_); }

namespace {

BIO* TextBio(const std::string& text) {
  // The BIO reads the string's bytes in place, so each caller frees it while the text is still
  // alive.
  return BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
}

}  // namespace

SecCertificateRef SecCertificateCreateWithPEM(const std::string& pem) {
  BIO* bio = TextBio(pem);
  if (!bio) return nullptr;
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!certificate) return nullptr;
  return std::make_shared<SecCertificate>(certificate);
}

SecIdentityRef SecIdentityCreateWithPEM(const std::string& certificatePEM,
                                        const std::string& privateKeyPEM) {
  SecCertificateRef certificate = SecCertificateCreateWithPEM(certificatePEM);
  if (!certificate) return nullptr;
  BIO* bio = TextBio(privateKeyPEM);
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return nullptr;
  // A key that does not match is freed here, because no identity has taken ownership of it.
  if (X509_check_private_key(certificate->x509(), key) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::make_shared<SecIdentity>(std::move(certificate), key);
}
