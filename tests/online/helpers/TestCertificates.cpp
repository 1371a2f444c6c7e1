/*
 * Creates a throwaway CA and a server certificate for given host names by running the openssl
 * command three times: a self-signed CA with its key, a key and signing request for the server,
 * then the CA's signature using an extension file that lists the names as subject alternative
 * names. Each step must exit with status 0 before the next runs; any failure gives nullopt.
 */
#include "tests/online/helpers/TestCertificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace nettest {

namespace {

// Starts the program at the path in args[0] (posix_spawn does no PATH search) with its output and
// errors sent to /dev/null, waits for it, and is true only for a normal exit with status 0.
bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The child gets this process's environment.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<TestCertificates> MakeTestCertificates(const std::string& folder,
                                                     const std::vector<std::string>& hosts) {
  const std::string openssl = "/usr/bin/openssl";
  // A missing or non-executable command gives nullopt before any file is written.
  if (access(openssl.c_str(), X_OK) != 0) return std::nullopt;
  TestCertificates c{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  std::string caKey = folder + "/ca.key", csr = folder + "/server.csr", ext = folder + "/server.ext";
  std::string san = "subjectAltName=";
  // Hosts {"a", "b"} give "subjectAltName=DNS:a,DNS:b"; no hosts leave "subjectAltName=" alone.
  for (size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
  {
    std::ofstream out(ext);
    out << san << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  bool ok = Run({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", c.caFile,
                 "-days", "2", "-subj", "/CN=Zemvok Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
            Run({openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.keyFile, "-out", csr, "-subj",
                 "/CN=" + (hosts.empty() ? std::string("localhost") : hosts[0])}) &&
            Run({openssl, "x509", "-req", "-in", csr, "-CA", c.caFile, "-CAkey", caKey, "-CAcreateserial",
                 "-out", c.certFile, "-days", "2", "-extfile", ext});
  if (!ok) return std::nullopt;
  return c;
}

}  // namespace nettest
