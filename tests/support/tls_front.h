// A TLS front for the test release host: it accepts TLS on 127.0.0.1 with a
// certificate made for the names it is given, and relays each connection to
// the host in plain HTTP. Clients trust it through caFile().
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tessaron::testing {

class TlsFront {
 public:
  TlsFront(int backendPort, const std::vector<std::string>& names);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const { return port_; }
  // The self-signed certificate (PEM) to trust.
  std::string caFile() const { return dir_ / "cert.pem"; }
  // "https://NAME:PORT" + path.
  std::string url(const std::string& name, const std::string& path) const;

 private:
  void acceptLoop();
  void relay(int client);

  TempDir dir_;
  int backendPort_;
  int listenFd_ = -1;
  int port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace tessaron::testing
