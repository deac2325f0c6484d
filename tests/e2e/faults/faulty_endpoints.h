#pragma once

// The far ends of requests that go wrong: local servers that break off, lie about their body or
// show the wrong certificate, a port nobody listens on, and a proxy nobody runs.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/connect_proxy.h"
#include "support/fault_server.h"
#include "support/test_ca.h"

namespace zorv::test {

// How the far end of a request misbehaves.
enum class Fault {
  // Nothing listens on the port.
  Refused,
  // The server answers with the case's `FaultyReply`.
  Reply,
  // The TLS server shows a self-signed certificate.
  WrongCertificate,
  // The proxy named in the environment does not run.
  UnreachableProxy,
};

struct FaultCase {
  std::string name;
  Fault fault = Fault::Reply;
  FaultyReply reply;
};

// A test CA and the two server certificates of the cases, for 127.0.0.1, localhost and the
// public hosts that are led to the local TLS server.
struct FaultCertificates {
  FaultCertificates();
  TestCa ca;
  TlsFiles trusted;
  TlsFiles self_signed;
};

// The servers of one case: a plain and a TLS fault server that both answer with the case's reply
// (the TLS one with the trusted certificate, or the self-signed one for a wrong certificate), a
// proxy that leads every public host to the TLS server, and the variables that make zorv use
// them. Requests to 127.0.0.1 never go through a proxy.
class FaultyEndpoints {
 public:
  FaultyEndpoints(const FaultCertificates& certificates, const FaultCase& fault_case);

  // "http://<host>:<port>" of the plain server; with an unreachable proxy the host is
  // localhost, which goes through the proxy.
  std::string plain_url() const { return plain_url_; }
  // The same for the TLS server.
  std::string tls_url() const { return tls_url_; }
  // SSL_CERT_FILE, the proxy variables and NO_PROXY.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  // The requests both servers have read whole.
  int requests() const;

 private:
  std::unique_ptr<FaultServer> plain_;
  std::unique_ptr<FaultServer> tls_;
  std::unique_ptr<ConnectProxy> proxy_;
  std::string plain_url_;
  std::string tls_url_;
  std::map<std::string, std::string> environment_;
};

}  // namespace zorv::test
