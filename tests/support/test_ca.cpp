/*
 * Builds throwaway certificates by running /usr/bin/openssl inside the object's temporary
 * directory. The constructor first makes a CA key and a self-signed CA certificate (ca.key and
 * ca.pem) there. issue and self_signed then write their files next to them, named after the stem,
 * and return the certificate and key paths. Each openssl run throws when the command exits
 * non-zero, and the exception carries the command's standard error.
 */
#include "support/test_ca.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace zorv::test {

namespace {

// Runs openssl in `dir` with only PATH passed on, so the relative file names in `args` land in the
// temporary directory.
void openssl(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  RunSpec invocation;
  invocation.cwd = dir;
  const ProcessResult result = run_process("/usr/bin/openssl", args, env, invocation);
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

std::string alt_names(const std::vector<std::string>& dns, const std::vector<std::string>& ips) {
  std::string names;
  for (const auto& d : dns) names += (names.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& i : ips) names += (names.empty() ? "IP:" : ",IP:") + i;
  return names;
}

// Key options shared by every request: a new P-256 EC key, written without a passphrase.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

TestCa::TestCa() {
  std::vector<std::string> args = {"req", "-x509"};
  args.insert(args.end(), kEcKey.begin(), kEcKey.end());
  args.insert(args.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zorv Test CA",
                           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(dir_.path(), args);
}

TlsFiles TestCa::issue(const std::string& stem, const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ip_addresses) const {
  // The extension file marks the leaf as a non-CA server certificate; -extfile reads it when
  // signing.
  dir_.write(stem + ".ext", "subjectAltName=" + alt_names(dns_names, ip_addresses) +
                                "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                "extendedKeyUsage=serverAuth\n");
  std::vector<std::string> req = {"req"};
  req.insert(req.end(), kEcKey.begin(), kEcKey.end());
  // The first DNS name becomes the subject's common name, so dns_names needs at least one entry.
  req.insert(req.end(), {"-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=" + dns_names.front()});
  openssl(dir_.path(), req);
  openssl(dir_.path(), {"x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", stem + ".pem", "-days", "2", "-extfile", stem + ".ext"});
  return {(dir_.path() / (stem + ".pem")).string(), (dir_.path() / (stem + ".key")).string()};
}

TlsFiles TestCa::self_signed(const std::string& stem, const std::vector<std::string>& dns_names,
                             const std::vector<std::string>& ip_addresses) const {
  std::vector<std::string> args = {"req", "-x509"};
  args.insert(args.end(), kEcKey.begin(), kEcKey.end());
  args.insert(args.end(), {"-keyout", stem + ".key", "-out", stem + ".pem", "-days", "2", "-subj",
                           "/CN=" + dns_names.front(), "-addext",
                           "subjectAltName=" + alt_names(dns_names, ip_addresses)});
  openssl(dir_.path(), args);
  return {(dir_.path() / (stem + ".pem")).string(), (dir_.path() / (stem + ".key")).string()};
}

}  // namespace zorv::test
