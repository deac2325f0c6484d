#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace zorv::test {

// A throwaway certificate authority made with the `openssl` command in a temporary directory,
// able to issue server certificates for test TLS servers.
class TestCa {
 public:
  TestCa();

  // The CA certificate (PEM), for SSL_CERT_FILE.
  std::filesystem::path ca_cert() const { return dir_.path() / "ca.pem"; }

  // A server certificate and key signed by this CA for the given DNS names and IP addresses.
  TlsFiles issue(const std::string& stem, const std::vector<std::string>& dns_names,
                 const std::vector<std::string>& ip_addresses = {"127.0.0.1"}) const;

  // A self-signed certificate for the same names that this CA did not issue.
  TlsFiles self_signed(const std::string& stem, const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ip_addresses = {"127.0.0.1"}) const;

 private:
  TempDir dir_;
};

}  // namespace zorv::test
