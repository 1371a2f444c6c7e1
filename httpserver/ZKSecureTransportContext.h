// The socket's TLS session: one context of the TLS layer, closed with the
// socket and disposed of with this object.
#pragma once

#include <memory>

#include "httpserver/ZKAsyncSocket.h"
#include "platform/tls/SecureTransport.h"

class ZKSecureTransportContext : public ZKSSLContext {
 public:
  explicit ZKSecureTransportContext(SSLContextRef context) : context_(context) {}
  ~ZKSecureTransportContext() override { SSLDisposeContext(context_); }
  ZKSecureTransportContext(const ZKSecureTransportContext&) = delete;
  ZKSecureTransportContext& operator=(const ZKSecureTransportContext&) = delete;

  void SSLClose() override { ::SSLClose(context_); }
  SSLContextRef context() const { return context_; }

  // The TLS layer's context behind a socket's session; nullptr for none.
  static SSLContextRef RefOf(const std::shared_ptr<ZKSSLContext>& session) {
    auto* ours = dynamic_cast<ZKSecureTransportContext*>(session.get());
    return ours ? ours->context_ : nullptr;
  }

 private:
  SSLContextRef context_;
};
