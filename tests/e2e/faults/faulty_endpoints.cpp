/*
 * Builds, for one fault case, the local endpoints and the environment the binary runs against.
 * Unless the case is Refused, a plain HTTP server and a TLS server both give the case's reply. The
 * TLS server presents the self-signed certificate only for WrongCertificate. SSL_CERT_FILE points
 * at the test CA, and NO_PROXY covers 127.0.0.1. Either a CONNECT proxy routes every tunnel to the
 * TLS server, or, for UnreachableProxy, both proxy variables name a port nobody listens on.
 */
#include "e2e/faults/faulty_endpoints.h"

#include "support/refused_port.h"

namespace zorv::test {

namespace {

// Both certificates cover these host names, so a request for one of them that the proxy tunnels to
// the local TLS server can pass verification.
const std::vector<std::string> kNames = {"localhost", "api.poe.com", "api.duckduckgo.com"};

}  // namespace

// `trusted` is issued by the test CA that SSL_CERT_FILE names; `self_signed` is not, so a client
// checking against that CA rejects it.
FaultCertificates::FaultCertificates()
    : trusted(ca.issue("trusted", kNames)), self_signed(ca.self_signed("self-signed", kNames)) {}

FaultyEndpoints::FaultyEndpoints(const FaultCertificates& certificates, const FaultCase& fault_case) {
  int plain_port = refused_port();
  int tls_port = refused_port();
  // For Refused no server starts, and the URLs keep the ports from refused_port(), so every
  // connection is refused.
  if (fault_case.fault != Fault::Refused) {
    plain_ = std::make_unique<FaultServer>(fault_case.reply);
    tls_ = std::make_unique<FaultServer>(fault_case.reply, fault_case.fault == Fault::WrongCertificate
                                                               ? certificates.self_signed
                                                               : certificates.trusted);
    plain_port = plain_->port();
    tls_port = tls_->port();
  }
  const bool proxy_down = fault_case.fault == Fault::UnreachableProxy;
  const std::string host = proxy_down ? "localhost" : "127.0.0.1";
  plain_url_ = "http://" + host + ":" + std::to_string(plain_port);
  tls_url_ = "https://" + host + ":" + std::to_string(tls_port);

  environment_["SSL_CERT_FILE"] = certificates.ca.ca_cert().string();
  environment_["NO_PROXY"] = "127.0.0.1";
  if (proxy_down) {
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(refused_port());
    environment_["HTTP_PROXY"] = nowhere;
    environment_["HTTPS_PROXY"] = nowhere;
  } else {
    // Whatever host and port a CONNECT names, the tunnel goes to the local TLS server. HTTP_PROXY
    // is not set here, so plain URLs are reached directly.
    proxy_ = std::make_unique<ConnectProxy>([tls_port](const std::string&, int) {
      return std::pair<std::string, int>("127.0.0.1", tls_port);
    });
    environment_["HTTPS_PROXY"] = proxy_->url();
  }
}

// Sums what both servers saw; with no servers (Refused) the count is 0.
int FaultyEndpoints::requests() const {
  return (plain_ ? plain_->requests() : 0) + (tls_ ? tls_->requests() : 0);
}

}  // namespace zorv::test
