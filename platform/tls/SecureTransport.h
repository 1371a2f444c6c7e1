// A SecureTransport-shaped TLS layer over OpenSSL.
//
// The context never touches a descriptor: encrypted bytes leave and enter
// through the caller's input and output functions (SSLSetIOFuncs), with a
// memory BIO on each side inside. This gives the calls the platform's
// semantics that callers rely on:
//   - SSLWrite always takes the bytes it is given. When the output function
//     cannot take all of the encrypted records it answers errSSLWouldBlock
//     with nothing processed and keeps them; a later SSLWrite (of length 0
//     or more) sends them first.
//   - Input is asked for record by record (the 5-byte header, then exactly
//     the rest of the record), so the layer never takes more bytes than it
//     needs; SSLGetBufferedReadSize counts decrypted bytes not yet read.
//   - SSLRead answers errSSLClosedGraceful once the peer's close alert came,
//     and passes on the input function's closed-abort answer.
// Statuses are SecureTransport's numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tls/SecIdentity.h"

using OSStatus = int32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSSLProtocol = -9800;
inline constexpr OSStatus errSSLNegotiation = -9801;
inline constexpr OSStatus errSSLFatalAlert = -9802;
inline constexpr OSStatus errSSLWouldBlock = -9803;
inline constexpr OSStatus errSSLSessionNotFound = -9804;
inline constexpr OSStatus errSSLClosedGraceful = -9805;
inline constexpr OSStatus errSSLClosedAbort = -9806;
inline constexpr OSStatus errSSLXCertChainInvalid = -9807;
inline constexpr OSStatus errSSLBadCert = -9808;
inline constexpr OSStatus errSSLCrypto = -9809;
inline constexpr OSStatus errSSLInternal = -9810;
inline constexpr OSStatus errSSLUnknownRootCert = -9812;
inline constexpr OSStatus errSSLNoRootCert = -9813;
inline constexpr OSStatus errSSLCertExpired = -9814;
inline constexpr OSStatus errSSLCertNotYetValid = -9815;
inline constexpr OSStatus errSSLClosedNoNotify = -9816;
inline constexpr OSStatus errSSLBufferOverflow = -9817;
inline constexpr OSStatus errSSLBadCipherSuite = -9818;
inline constexpr OSStatus errSSLIllegalParam = -9830;
inline constexpr OSStatus errSSLHostNameMismatch = -9843;

enum SSLProtocol : int32_t {
  kSSLProtocolUnknown = 0,
  kSSLProtocol2 = 1,
  kSSLProtocol3 = 2,
  kSSLProtocol3Only = 3,
  kTLSProtocol1 = 4,
  kTLSProtocol1Only = 5,
  kSSLProtocolAll = 6,
  kTLSProtocol11 = 7,
  kTLSProtocol12 = 8,
  kTLSProtocol13 = 10,
};

enum SSLSessionState : int32_t {
  kSSLIdle = 0,
  kSSLHandshake = 1,
  kSSLConnected = 2,
  kSSLClosed = 3,
  kSSLAborted = 4,
};

using SSLCipherSuite = uint32_t;
using SSLConnectionRef = const void*;
// Input: fill up to *dataLength bytes, store the count placed. Output: send
// up to *dataLength bytes, store the count sent. Both answer noErr when the
// whole request was met, errSSLWouldBlock when not (yet), or a closed code.
using SSLReadFunc = OSStatus (*)(SSLConnectionRef connection, void* data, size_t* dataLength);
using SSLWriteFunc = OSStatus (*)(SSLConnectionRef connection, const void* data,
                                  size_t* dataLength);

struct SSLContext;
using SSLContextRef = SSLContext*;

OSStatus SSLNewContext(bool isServer, SSLContextRef* contextPtr);
OSStatus SSLDisposeContext(SSLContextRef context);

OSStatus SSLSetIOFuncs(SSLContextRef context, SSLReadFunc readFunc, SSLWriteFunc writeFunc);
OSStatus SSLSetConnection(SSLContextRef context, SSLConnectionRef connection);
OSStatus SSLGetConnection(SSLContextRef context, SSLConnectionRef* connection);

// Sent as the server name and, while certificates are verified, matched
// against the peer's certificate.
OSStatus SSLSetPeerDomainName(SSLContextRef context, const char* peerName, size_t peerNameLen);
OSStatus SSLSetAllowsAnyRoot(SSLContextRef context, bool anyRoot);
OSStatus SSLSetAllowsExpiredRoots(SSLContextRef context, bool allowsExpired);
OSStatus SSLSetEnableCertVerify(SSLContextRef context, bool enableVerify);
OSStatus SSLSetAllowsExpiredCerts(SSLContextRef context, bool allowsExpired);
// The identity first, then further certificates of its chain.
OSStatus SSLSetCertificate(SSLContextRef context, const SSLCertificateArray& certRefs);
// SSL 2 and SSL 3 cannot be enabled: the library no longer speaks them.
// Enabling only versions below TLS 1.2 lowers the security level to what
// those versions need.
OSStatus SSLSetProtocolVersionEnabled(SSLContextRef context, SSLProtocol protocol, bool enable);
OSStatus SSLGetProtocolVersionEnabled(SSLContextRef context, SSLProtocol protocol, bool* enable);
// IANA suite numbers; numbers the library does not know are skipped, and a
// list with none it knows fails.
OSStatus SSLSetEnabledCiphers(SSLContextRef context, const SSLCipherSuite* ciphers,
                              size_t numCiphers);
// PKCS #3 parameters, DER or PEM.
OSStatus SSLSetDiffieHellmanParams(SSLContextRef context, const void* dhParams, size_t dhParamsLen);

OSStatus SSLHandshake(SSLContextRef context);
OSStatus SSLRead(SSLContextRef context, void* data, size_t dataLength, size_t* processed);
OSStatus SSLWrite(SSLContextRef context, const void* data, size_t dataLength, size_t* processed);
OSStatus SSLGetBufferedReadSize(SSLContextRef context, size_t* bufSize);
// Sends the close alert (as far as the output function takes it).
OSStatus SSLClose(SSLContextRef context);

OSStatus SSLGetSessionState(SSLContextRef context, SSLSessionState* state);
OSStatus SSLGetNegotiatedProtocolVersion(SSLContextRef context, SSLProtocol* protocol);
OSStatus SSLGetNegotiatedCipher(SSLContextRef context, SSLCipherSuite* cipherSuite);
