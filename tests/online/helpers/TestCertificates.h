// A test CA and a server certificate signed by it, made with the openssl
// command in a folder of the test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nettest {

struct TestCertificates {
  std::string caFile;    // the CA certificate (PEM)
  std::string certFile;  // the server certificate (PEM)
  std::string keyFile;   // the server key (PEM)
};

// Certificates for the given host names (subject alternative names);
// nullopt when the openssl command is missing or fails.
std::optional<TestCertificates> MakeTestCertificates(const std::string& folder,
                                                     const std::vector<std::string>& hosts);

}  // namespace nettest
