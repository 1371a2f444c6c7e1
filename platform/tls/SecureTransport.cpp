/*
 * Implements a SecureTransport-style TLS session on OpenSSL with memory BIOs, so encrypted bytes
 * reach the peer only through the caller's read and write functions. A context is configured while
 * idle. SSLHandshake then applies the combined settings once through Prepare and drives the
 * handshake, after which SSLRead and SSLWrite move application data. Input is pulled one record
 * header or body at a time, and output taken from the write BIO waits in a queue until the write
 * function accepts it. Certificate failures reach a status through a verify callback that finds
 * the context through ex-data.
 */
#include "platform/tls/SecureTransport.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Protocol versions this layer can enable, as bits.
enum : unsigned {
  // Bit i stands for kVersionNumbers[i], so Prepare can walk the bits and the version numbers
  // together.
  kVersionTLS10 = 1u << 0,
  kVersionTLS11 = 1u << 1,
  kVersionTLS12 = 1u << 2,
  kVersionTLS13 = 1u << 3,
  kVersionsAll = kVersionTLS10 | kVersionTLS11 | kVersionTLS12 | kVersionTLS13,
};

// The versions are ordered from oldest to newest, so Prepare takes the first set bit as the
// minimum and the last as the maximum.
constexpr int kVersionNumbers[] = {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION};

// A TLS record: a 5-byte header whose last two bytes give the body length.
constexpr size_t kRecordHeaderLength = 5;

int ContextIndex() {
  // A single ex-data slot, created once, holds the SSLContext pointer on its SSL so that
  // VerifyCallback can reach the settings.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

struct SSLContext {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;  // encrypted bytes from the peer, owned by ssl
  BIO* wbio = nullptr;  // encrypted bytes for the peer, owned by ssl
  bool isServer = false;

  SSLReadFunc readFunc = nullptr;
  SSLWriteFunc writeFunc = nullptr;
  SSLConnectionRef connection = nullptr;

  // Certificate checks of a client.
  bool verify = true;
  bool allowsAnyRoot = false;
  bool allowsExpiredRoots = false;
  bool allowsExpiredCerts = false;
  // Holds the first certificate failure that VerifyCallback refused, and StatusOfFailure prefers
  // it over the error queue.
  OSStatus verifyStatus = noErr;

  std::optional<unsigned> versions;  // none: the library's defaults
  // When ciphersSet is true, ciphers12 and ciphers13 hold colon-separated OpenSSL names for the
  // pre-1.3 list and the TLS 1.3 suites; either may be empty.
  bool ciphersSet = false;
  std::string ciphers12;
  std::string ciphers13;
  // Makes Prepare do its work only once per context.
  bool prepared = false;

  // Where the current input record stands.
  uint8_t header[kRecordHeaderLength] = {};
  // While headerHave is below 5, a header is being gathered; after that, bodyLeft body bytes
  // remain. A zero-length body goes straight back to reading a header.
  size_t headerHave = 0;
  size_t bodyLeft = 0;

  // Encrypted output not yet taken by the output function.
  std::vector<uint8_t> out;
  // Bytes before outOffset were already handed to the write function.
  size_t outOffset = 0;

  SSLSessionState state = kSSLIdle;
  // Set once the peer's close notify arrives; every later read then reports a graceful close.
  bool closeReceived = false;
};

namespace {

// Moves everything the library wrote into the output queue.
void CollectOutput(SSLContext* c) {
  size_t pending = BIO_ctrl_pending(c->wbio);
  if (pending == 0) return;
  // When everything queued was already sent, the queue starts over, so it does not grow across
  // writes.
  if (c->outOffset == c->out.size()) {
    c->out.clear();
    c->outOffset = 0;
  }
  size_t at = c->out.size();
  c->out.resize(at + pending);
  int n = BIO_read(c->wbio, c->out.data() + at, static_cast<int>(pending));
  // A failed read leaves the queue at its previous size.
  c->out.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
}

// Hands queued output to the output function: noErr once all of it went.
OSStatus FlushOutput(SSLContext* c) {
  CollectOutput(c);
  // The write function reports in length how much it took, and a length larger than what was
  // offered is clamped.
  while (c->outOffset < c->out.size()) {
    if (!c->writeFunc) return errSSLInternal;
    size_t length = c->out.size() - c->outOffset;
    OSStatus status = c->writeFunc(c->connection, c->out.data() + c->outOffset, &length);
    length = std::min(length, c->out.size() - c->outOffset);
    c->outOffset += length;
    // Once all bytes are sent the flush succeeds, even if the function returned an error together
    // with its last bytes.
    if (c->outOffset == c->out.size()) break;
    // Taking nothing without an error counts as would-block, so the loop cannot spin. Unsent bytes
    // stay queued for the next flush.
    if (status == noErr && length == 0) return errSSLWouldBlock;
    if (status != noErr) return status;
  }
  c->out.clear();
  c->outOffset = 0;
  return noErr;
}

// Asks the input function for the rest of the current record's header or
// body. noErr when bytes came; otherwise its answer.
OSStatus PullInput(SSLContext* c) {
  if (!c->readFunc) return errSSLInternal;
  const bool inHeader = c->headerHave < kRecordHeaderLength;
  // Example: with 2 header bytes held, it asks for 3; with the header complete and 300 body bytes
  // left, it asks for up to 300.
  size_t want = inHeader ? kRecordHeaderLength - c->headerHave : c->bodyLeft;
  std::vector<uint8_t> buffer(want);
  size_t got = want;
  OSStatus status = c->readFunc(c->connection, buffer.data(), &got);
  got = std::min(got, want);
  // Zero bytes with noErr is treated as would-block, not as the end of the stream.
  if (got == 0) return status == noErr ? errSSLWouldBlock : status;
  // The bytes go to OpenSSL as they arrive. They are also copied into header, but only to learn
  // the body length.
  BIO_write(c->rbio, buffer.data(), static_cast<int>(got));
  if (inHeader) {
    std::copy(buffer.begin(), buffer.begin() + static_cast<long>(got), c->header + c->headerHave);
    c->headerHave += got;
    if (c->headerHave == kRecordHeaderLength) {
      // The last two header bytes are the big-endian body length, so 0x01 0x2C gives 300.
      c->bodyLeft = (static_cast<size_t>(c->header[3]) << 8) | c->header[4];
      if (c->bodyLeft == 0) c->headerHave = 0;
    }
  } else {
    c->bodyLeft -= got;
    if (c->bodyLeft == 0) c->headerHave = 0;
  }
  return noErr;
}

bool IsRootLike(X509* certificate) {
  // A certificate counts as root-like when it is issued by itself, as judged by X509_check_issued.
  return X509_check_issued(certificate, certificate) == X509_V_OK;
}

int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  // Only failures reach the settings; a step that OpenSSL accepted is never overridden.
  if (preverifyOk) return 1;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* c = ssl ? static_cast<SSLContext*>(SSL_get_ex_data(ssl, ContextIndex())) : nullptr;
  // Without a context the failure stands.
  if (!c) return 0;
  const int error = X509_STORE_CTX_get_error(store);
  X509* current = X509_STORE_CTX_get_current_cert(store);
  bool allowed = false;
  OSStatus status = errSSLXCertChainInvalid;
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      // Unknown-issuer and untrusted failures are excused only by allowsAnyRoot.
      allowed = c->allowsAnyRoot;
      status = errSSLUnknownRootCert;
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      // Date failures are judged by allowsExpiredRoots for a self-issued certificate and by
      // allowsExpiredCerts for any other; not-yet-valid dates follow the same two flags.
      allowed = (current && IsRootLike(current)) ? c->allowsExpiredRoots : c->allowsExpiredCerts;
      status = error == X509_V_ERR_CERT_HAS_EXPIRED ? errSSLCertExpired : errSSLCertNotYetValid;
      break;
    // A host-name mismatch is never excused. Errors not listed here are never excused either, and
    // keep errSSLXCertChainInvalid.
    case X509_V_ERR_HOSTNAME_MISMATCH:
      status = errSSLHostNameMismatch;
      break;
    default:
      break;
  }
  if (allowed) return 1;
  // Only the first refusal is recorded, so the status names the earliest failing check.
  if (c->verifyStatus == noErr) c->verifyStatus = status;
  return 0;
}

// The status for a failed library call, from its error queue.
OSStatus StatusOfFailure(SSLContext* c, int sslError) {
  // A recorded certificate refusal takes precedence over whatever OpenSSL queued afterwards.
  if (c->verifyStatus != noErr) return c->verifyStatus;
  // Failures other than SSL_ERROR_SSL, such as SSL_ERROR_SYSCALL, all map to errSSLInternal.
  if (sslError != SSL_ERROR_SSL) return errSSLInternal;
  // The last queued error is the one used to pick the status.
  unsigned long e = ERR_peek_last_error();
  int reason = ERR_GET_REASON(e);
  if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
      return errSSLFatalAlert;  // the peer sent an alert
    }
    switch (reason) {
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_VERSION_TOO_LOW:
      case SSL_R_VERSION_TOO_HIGH:
        return errSSLNegotiation;
      case SSL_R_CERTIFICATE_VERIFY_FAILED:
        return errSSLXCertChainInvalid;
      default:
        break;
    }
  }
  return errSSLProtocol;
}

// Settings that only take effect together: applied before the first
// handshake step.
OSStatus Prepare(SSLContext* c) {
  if (c->prepared) return noErr;
  // A server does not check client certificates here, and a client with verification switched off
  // accepts any chain.
  if (c->isServer || !c->verify) {
    SSL_set_verify(c->ssl, SSL_VERIFY_NONE, nullptr);
  } else {
    // The system's trust store, read only when a chain is checked.
    SSL_CTX_set_default_verify_paths(c->ctx);
    SSL_set_verify(c->ssl, SSL_VERIFY_PEER, VerifyCallback);
  }
  int minVersion = 0;
  int maxVersion = 0;
  if (c->versions) {
    // An explicitly empty set of versions cannot connect, so the handshake fails.
    if (*c->versions == 0) return errSSLIllegalParam;
    for (int i = 0; i < 4; ++i) {
      // Example: bits for 1.1 and 1.2 give TLS1_1_VERSION to TLS1_2_VERSION. Bits for 1.0 and 1.2
      // also allow 1.1, because only the two bounds are set.
      if (*c->versions & (1u << i)) {
        if (!minVersion) minVersion = kVersionNumbers[i];
        maxVersion = kVersionNumbers[i];
      }
    }
  }
  if (c->ciphersSet) {
    // The TLS 1.3 suite list is set even when it is empty, so only the named suites remain.
    if (SSL_set_ciphersuites(c->ssl, c->ciphers13.c_str()) != 1) return errSSLBadCipherSuite;
    if (c->ciphers13.empty()) {
      // No TLS 1.3 suite was named: TLS 1.3 has nothing to use.
      if (!maxVersion || maxVersion > TLS1_2_VERSION) maxVersion = TLS1_2_VERSION;
      // Example: versions limited to 1.3 with no 1.3 suite named give a minimum of 1.3 above a
      // maximum of 1.2, so the call fails.
      if (minVersion > maxVersion) return errSSLBadCipherSuite;
    }
    if (c->ciphers12.empty()) {
      // Only TLS 1.3 suites were named: older versions have nothing to use.
      minVersion = TLS1_3_VERSION;
      // Example: a maximum of 1.2 with only 1.3 suites named leaves no usable version.
      if (maxVersion && maxVersion < TLS1_3_VERSION) return errSSLBadCipherSuite;
    } else if (SSL_set_cipher_list(c->ssl, c->ciphers12.c_str()) != 1) {
      return errSSLBadCipherSuite;
    }
  }
  // A bound of zero leaves OpenSSL's own default for that bound in place.
  if (minVersion && SSL_set_min_proto_version(c->ssl, minVersion) != 1) return errSSLIllegalParam;
  if (maxVersion && SSL_set_max_proto_version(c->ssl, maxVersion) != 1) return errSSLIllegalParam;
  // Versions before TLS 1.2 only work at the lowest security level; lower
  // it only when nothing newer was enabled.
  if (maxVersion && maxVersion < TLS1_2_VERSION) SSL_set_security_level(c->ssl, 0);
  c->prepared = true;
  return noErr;
}

// Setters work only before the first handshake. Once the state leaves idle, they return
// errSecParam.
bool Configurable(SSLContextRef c) { return c && c->state == kSSLIdle; }

}  // namespace

OSStatus SSLNewContext(bool isServer, SSLContextRef* contextPtr) {
  if (!contextPtr) return errSecParam;
  *contextPtr = nullptr;
  // Each context owns its own SSL_CTX, so a setting on one context never affects another.
  auto* c = new SSLContext;
  c->isServer = isServer;
  c->ctx = SSL_CTX_new(TLS_method());
  if (c->ctx) c->ssl = SSL_new(c->ctx);
  c->rbio = BIO_new(BIO_s_mem());
  c->wbio = BIO_new(BIO_s_mem());
  // A failed allocation frees whatever was made. The BIOs are freed directly here because they are
  // not yet attached to the SSL.
  if (!c->ctx || !c->ssl || !c->rbio || !c->wbio) {
    if (c->ssl) SSL_free(c->ssl);
    if (c->ctx) SSL_CTX_free(c->ctx);
    if (c->rbio) BIO_free(c->rbio);
    if (c->wbio) BIO_free(c->wbio);
    delete c;
    return errSecAllocate;
  }
  // An empty input buffer means "more later", not the end of the stream.
  BIO_set_mem_eof_return(c->rbio, -1);
  SSL_set_bio(c->ssl, c->rbio, c->wbio);
  // Links the SSL back to this context so VerifyCallback can find it.
  SSL_set_ex_data(c->ssl, ContextIndex(), c);
  // The role is fixed here, so SSL_do_handshake knows whether to accept or connect.
  if (isServer) {
    SSL_set_accept_state(c->ssl);
  } else {
    SSL_set_connect_state(c->ssl);
  }
  *contextPtr = c;
  return noErr;
}

OSStatus SSLDisposeContext(SSLContextRef c) {
  if (!c) return errSecParam;
  SSL_free(c->ssl);  // frees both BIOs
  SSL_CTX_free(c->ctx);
  delete c;
  return noErr;
}

OSStatus SSLSetIOFuncs(SSLContextRef c, SSLReadFunc readFunc, SSLWriteFunc writeFunc) {
  if (!Configurable(c)) return errSecParam;
  c->readFunc = readFunc;
  c->writeFunc = writeFunc;
  return noErr;
}

OSStatus SSLSetConnection(SSLContextRef c, SSLConnectionRef connection) {
  if (!Configurable(c)) return errSecParam;
  c->connection = connection;
  return noErr;
}

OSStatus SSLGetConnection(SSLContextRef c, SSLConnectionRef* connection) {
  if (!c || !connection) return errSecParam;
  *connection = c->connection;
  return noErr;
}

OSStatus SSLSetPeerDomainName(SSLContextRef c, const char* peerName, size_t peerNameLen) {
  if (!Configurable(c)) return errSecParam;
  // A null or empty name is ignored and keeps whatever was set before.
  if (!peerName || peerNameLen == 0) return noErr;
  std::string name(peerName, peerNameLen);
  // Embedded NUL bytes are refused, because the name is passed on as C text.
  if (name.find('\0') != std::string::npos) return errSecParam;
  // Only a client sends the name as SNI. Both roles record it as the expected host for certificate
  // checks.
  if (!c->isServer && SSL_set_tlsext_host_name(c->ssl, name.c_str()) != 1) return errSecParam;
  if (SSL_set1_host(c->ssl, name.c_str()) != 1) return errSecParam;
  return noErr;
}

OSStatus SSLSetAllowsAnyRoot(SSLContextRef c, bool anyRoot) {
  if (!Configurable(c)) return errSecParam;
  c->allowsAnyRoot = anyRoot;
  return noErr;
}

OSStatus SSLSetAllowsExpiredRoots(SSLContextRef c, bool allowsExpired) {
  if (!Configurable(c)) return errSecParam;
  c->allowsExpiredRoots = allowsExpired;
  return noErr;
}

OSStatus SSLSetEnableCertVerify(SSLContextRef c, bool enableVerify) {
  if (!Configurable(c)) return errSecParam;
  c->verify = enableVerify;
  return noErr;
}

OSStatus SSLSetAllowsExpiredCerts(SSLContextRef c, bool allowsExpired) {
  if (!Configurable(c)) return errSecParam;
  c->allowsExpiredCerts = allowsExpired;
  return noErr;
}

OSStatus SSLSetCertificate(SSLContextRef c, const SSLCertificateArray& certRefs) {
  if (!Configurable(c) || certRefs.empty()) return errSecParam;
  // The first element must hold a non-null SecIdentityRef and each later one a non-null
  // SecCertificateRef. All of them are checked before anything is applied.
  const auto* identity = std::any_cast<SecIdentityRef>(&certRefs.front());
  if (!identity || !*identity) return errSecParam;
  std::vector<X509*> chain;
  for (size_t i = 1; i < certRefs.size(); ++i) {
    const auto* certificate = std::any_cast<SecCertificateRef>(&certRefs[i]);
    if (!certificate || !*certificate) return errSecParam;
    chain.push_back((*certificate)->x509());
  }
  // The identity's key must match its certificate. OpenSSL errors are cleared so they cannot
  // affect the status of a later call.
  if (SSL_use_certificate(c->ssl, (*identity)->certificate()->x509()) != 1 ||
      SSL_use_PrivateKey(c->ssl, (*identity)->privateKey()) != 1 ||
      SSL_check_private_key(c->ssl) != 1) {
    ERR_clear_error();
    return errSSLBadCert;
  }
  for (X509* certificate : chain) {
    // By OpenSSL's "add1" convention the SSL takes its own reference to each chain certificate.
    if (SSL_add1_chain_cert(c->ssl, certificate) != 1) {
      ERR_clear_error();
      return errSSLBadCert;
    }
  }
  return noErr;
}

OSStatus SSLSetProtocolVersionEnabled(SSLContextRef c, SSLProtocol protocol, bool enable) {
  if (!Configurable(c)) return errSecParam;
  unsigned bits = 0;
  switch (protocol) {
    case kSSLProtocolAll:
      bits = kVersionsAll;
      break;
    case kSSLProtocol2:
    case kSSLProtocol3:
    case kSSLProtocol3Only:
      // Nothing to switch off, and nothing that can be switched on.
      return enable ? errSSLIllegalParam : noErr;
    case kTLSProtocol1:
    // TLS 1.0-only is handled as plain TLS 1.0, so enabling it does not switch the other versions
    // off.
    case kTLSProtocol1Only:
      bits = kVersionTLS10;
      break;
    case kTLSProtocol11:
      bits = kVersionTLS11;
      break;
    case kTLSProtocol12:
      bits = kVersionTLS12;
      break;
    case kTLSProtocol13:
      bits = kVersionTLS13;
      break;
    // Any protocol not listed above is rejected.
    default:
      return errSecParam;
  }
  // The first change starts from all four versions. Example: disabling kSSLProtocolAll and then
  // enabling kTLSProtocol12 leaves only TLS 1.2.
  unsigned versions = c->versions.value_or(kVersionsAll);
  versions = enable ? (versions | bits) : (versions & ~bits);
  c->versions = versions;
  return noErr;
}

OSStatus SSLGetProtocolVersionEnabled(SSLContextRef c, SSLProtocol protocol, bool* enable) {
  if (!c || !enable) return errSecParam;
  // Until a version is changed, each TLS version reads as enabled.
  const unsigned versions = c->versions.value_or(kVersionsAll);
  switch (protocol) {
    // SSL 2 and 3 always read as disabled, because this layer can never enable them.
    case kSSLProtocol2:
    case kSSLProtocol3:
      *enable = false;
      return noErr;
    case kTLSProtocol1:
      *enable = versions & kVersionTLS10;
      return noErr;
    case kTLSProtocol11:
      *enable = versions & kVersionTLS11;
      return noErr;
    case kTLSProtocol12:
      *enable = versions & kVersionTLS12;
      return noErr;
    case kTLSProtocol13:
      *enable = versions & kVersionTLS13;
      return noErr;
    default:
      return errSecParam;
  }
}

OSStatus SSLSetEnabledCiphers(SSLContextRef c, const SSLCipherSuite* ciphers, size_t numCiphers) {
  if (!Configurable(c) || (!ciphers && numCiphers)) return errSecParam;
  std::string list12;
  std::string list13;
  for (size_t i = 0; i < numCiphers; ++i) {
    // Values above 0xFFFF cannot be two-byte suite numbers, so they are skipped.
    if (ciphers[i] > 0xFFFF) continue;
    const unsigned char id[2] = {static_cast<unsigned char>(ciphers[i] >> 8),
                                 static_cast<unsigned char>(ciphers[i] & 0xFF)};
    // The two bytes form the wire identifier that OpenSSL looks up. A suite it does not know is
    // skipped without error.
    const SSL_CIPHER* cipher = SSL_CIPHER_find(c->ssl, id);
    if (!cipher) continue;
    // Suites whose first byte is 0x13 go to the TLS 1.3 list. Example: 0x1301 goes to list13 and
    // 0xC02F goes to list12.
    std::string& list = (ciphers[i] >> 8) == 0x13 ? list13 : list12;
    if (!list.empty()) list += ":";
    list += SSL_CIPHER_get_name(cipher);
  }
  // When no suite was recognized, the earlier cipher choice stays unchanged.
  if (list12.empty() && list13.empty()) return errSSLBadCipherSuite;
  c->ciphersSet = true;
  c->ciphers12 = list12;
  c->ciphers13 = list13;
  return noErr;
}

OSStatus SSLSetDiffieHellmanParams(SSLContextRef c, const void* dhParams, size_t dhParamsLen) {
  if (!Configurable(c) || !dhParams || dhParamsLen == 0) return errSecParam;
  EVP_PKEY* params = nullptr;
  // Only DH domain parameters are decoded, in any input format the decoder recognizes.
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
      &params, nullptr, nullptr, "DH", OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS, nullptr, nullptr);
  if (!decoder) return errSecAllocate;
  const auto* data = static_cast<const unsigned char*>(dhParams);
  size_t length = dhParamsLen;
  const bool decoded = OSSL_DECODER_from_data(decoder, &data, &length) == 1 && params;
  OSSL_DECODER_CTX_free(decoder);
  // Decoder errors are cleared in either case so they cannot affect later status mapping.
  ERR_clear_error();
  if (!decoded) {
    EVP_PKEY_free(params);
    return errSecParam;
  }
  // On success the SSL owns params; otherwise it is freed here.
  if (SSL_set0_tmp_dh_pkey(c->ssl, params) != 1) {
    EVP_PKEY_free(params);
    ERR_clear_error();
    return errSecParam;
  }
  return noErr;
}

OSStatus SSLHandshake(SSLContextRef c) {
  if (!c) return errSecParam;
  // A repeat call after success does nothing, and a closed or aborted context cannot start again.
  if (c->state == kSSLConnected) return noErr;
  if (c->state == kSSLClosed || c->state == kSSLAborted) return errSSLClosedAbort;
  ERR_clear_error();
  // A bad combination of settings aborts the context before any byte is sent.
  if (OSStatus status = Prepare(c)) {
    c->state = kSSLAborted;
    return status;
  }
  c->state = kSSLHandshake;
  for (;;) {
    // Queued output goes out before each step. A blocked write returns with the state still
    // kSSLHandshake, and a later call resumes from there.
    if (OSStatus status = FlushOutput(c)) return status;
    const int result = SSL_do_handshake(c->ssl);
    if (result == 1) {
      if (OSStatus status = FlushOutput(c)) return status;
      c->state = kSSLConnected;
      return noErr;
    }
    const int error = SSL_get_error(c->ssl, result);
    // When input is needed, what was produced is sent first, then at most one header or body part
    // is pulled and the step is retried.
    if (error == SSL_ERROR_WANT_READ) {
      if (OSStatus status = FlushOutput(c)) return status;
      OSStatus status = PullInput(c);
      if (status == noErr) continue;
      // Would-block keeps the handshake resumable; any other input failure aborts it.
      if (status != errSSLWouldBlock) c->state = kSSLAborted;
      return status;
    }
    OSStatus status = StatusOfFailure(c, error);
    ERR_clear_error();
    FlushOutput(c);  // the alert, as far as it goes
    c->state = kSSLAborted;
    return status;
  }
}

OSStatus SSLRead(SSLContextRef c, void* data, size_t dataLength, size_t* processed) {
  if (!c || !processed || (!data && dataLength)) return errSecParam;
  *processed = 0;
  // After close notify, each read reports a graceful close with nothing read.
  if (c->closeReceived) return errSSLClosedGraceful;
  // A read during the handshake reports would-block rather than a failure.
  if (c->state != kSSLConnected) return c->state == kSSLHandshake ? errSSLWouldBlock : errSSLClosedAbort;
  ERR_clear_error();
  auto* bytes = static_cast<uint8_t*>(data);
  // The loop tries to fill the whole buffer. If input runs out midway, it returns would-block,
  // with *processed counting what was already read.
  while (*processed < dataLength) {
    // Each SSL_read is capped at INT_MAX bytes, because it takes an int length.
    const int ask = static_cast<int>(std::min<size_t>(dataLength - *processed, INT_MAX));
    const int n = SSL_read(c->ssl, bytes + *processed, ask);
    if (n > 0) {
      *processed += static_cast<size_t>(n);
      continue;
    }
    const int error = SSL_get_error(c->ssl, n);
    if (error == SSL_ERROR_WANT_READ) {
      // Messages after the handshake may want an answer.
      CollectOutput(c);
      // What was collected is only queued here; it reaches the peer with the next flush, for
      // instance in SSLWrite or SSLClose.
      OSStatus status = PullInput(c);
      if (status == noErr) continue;
      return status;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
      c->closeReceived = true;
      return errSSLClosedGraceful;
    }
    OSStatus status = StatusOfFailure(c, error);
    ERR_clear_error();
    c->state = kSSLAborted;
    return status;
  }
  return noErr;
}

OSStatus SSLWrite(SSLContextRef c, const void* data, size_t dataLength, size_t* processed) {
  if (!c || !processed || (!data && dataLength)) return errSecParam;
  *processed = 0;
  if (c->state != kSSLConnected) return c->state == kSSLHandshake ? errSSLWouldBlock : errSSLClosedAbort;
  if (dataLength > 0) {
    // The bytes are taken now, whatever the output function does with them.
    ERR_clear_error();
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < dataLength) {
      const int ask = static_cast<int>(std::min<size_t>(dataLength - done, INT_MAX));
      const int n = SSL_write(c->ssl, bytes + done, ask);
      // Any SSL_write failure aborts the session.
      if (n <= 0) {
        OSStatus status = StatusOfFailure(c, SSL_get_error(c->ssl, n));
        ERR_clear_error();
        c->state = kSSLAborted;
        return status;
      }
      done += static_cast<size_t>(n);
    }
  }
  // When the flush stops short, its status is returned with *processed still 0, while the
  // encrypted bytes stay queued for the next flush.
  if (OSStatus status = FlushOutput(c)) return status;
  *processed = dataLength;
  return noErr;
}

OSStatus SSLGetBufferedReadSize(SSLContextRef c, size_t* bufSize) {
  if (!c || !bufSize) return errSecParam;
  // Counts only decrypted bytes that OpenSSL already holds, not encrypted input still waiting
  // behind the read function.
  const int pending = SSL_pending(c->ssl);
  *bufSize = pending > 0 ? static_cast<size_t>(pending) : 0;
  return noErr;
}

OSStatus SSLClose(SSLContextRef c) {
  if (!c) return errSecParam;
  if (c->state == kSSLConnected) {
    ERR_clear_error();
    // Only a connected session sends close notify. Its result and any flush failure are ignored,
    // and the state becomes closed in every case.
    SSL_shutdown(c->ssl);
    ERR_clear_error();
    FlushOutput(c);
  }
  c->state = kSSLClosed;
  return noErr;
}

OSStatus SSLGetSessionState(SSLContextRef c, SSLSessionState* state) {
  if (!c || !state) return errSecParam;
  *state = c->state;
  return noErr;
}

OSStatus SSLGetNegotiatedProtocolVersion(SSLContextRef c, SSLProtocol* protocol) {
  if (!c || !protocol) return errSecParam;
  *protocol = kSSLProtocolUnknown;
  // Before the connection is up, or for a version with no mapping, the answer is
  // kSSLProtocolUnknown together with noErr.
  if (c->state != kSSLConnected) return noErr;
  switch (SSL_version(c->ssl)) {
    case TLS1_VERSION:
      *protocol = kTLSProtocol1;
      break;
    case TLS1_1_VERSION:
      *protocol = kTLSProtocol11;
      break;
    case TLS1_2_VERSION:
      *protocol = kTLSProtocol12;
      break;
    case TLS1_3_VERSION:
      *protocol = kTLSProtocol13;
      break;
    default:
      break;
  }
  return noErr;
}

OSStatus SSLGetNegotiatedCipher(SSLContextRef c, SSLCipherSuite* cipherSuite) {
  if (!c || !cipherSuite) return errSecParam;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(c->ssl);
  // The result is the two-byte suite number, the same form that SSLSetEnabledCiphers takes.
  if (c->state != kSSLConnected || !cipher) return errSSLInternal;
  *cipherSuite = SSL_CIPHER_get_protocol_id(cipher);
  return noErr;
}
