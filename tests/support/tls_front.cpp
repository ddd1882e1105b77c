/*
 * Ends TLS on a loopback port and passes the decrypted bytes to a plain-text port on the same
 * machine. The constructor writes a fresh key and certificate, loads them into one shared SSL_CTX,
 * and starts the accept thread, which gives each connection its own relay thread. The destructor
 * sets stopping_, wakes and joins the accept thread, then joins the relays, and frees the context
 * last because the relays use it.
 */
#include "support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tessaron::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls front: ") + what);
}

// A P-256 key and a self-signed certificate naming `names`, written as PEM.
void makeCertificate(const std::vector<std::string>& names, const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates a slightly slow clock; the end is one day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  // names must hold at least one entry: the first becomes the common name.
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(names.front().c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  std::string san;
  // Names a and b give "DNS:a,DNS:b"; clients match the host name against this list.
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing follows every other change, because the signature covers the names, dates, key and
  // extensions set above.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");
  FILE* f = std::fopen(certPath.c_str(), "w");
  check(f && PEM_write_X509(f, cert), "write certificate");
  std::fclose(f);
  f = std::fopen(keyPath.c_str(), "w");
  check(f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TlsFront::TlsFront(int backendPort, const std::vector<std::string>& names) : backendPort_(backendPort) {
  makeCertificate(names, caFile(), dir_ / "key.pem");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx && SSL_CTX_use_certificate_file(ctx, caFile().c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, (dir_ / "key.pem").c_str(), SSL_FILETYPE_PEM) == 1,
        "context");
  ctx_ = ctx;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one at bind, and getsockname reads it back
  // below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listenFd_, 16) == 0, "listen");
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TlsFront::~TlsFront() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  // Only the accept thread appends to workers_, so it must be joined before the loop walks that
  // vector.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsFront::url(const std::string& name, const std::string& path) const {
  return "https://" + name + ":" + std::to_string(port_) + path;
}

void TlsFront::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The destructor's shutdown of the listening socket makes accept4 fail, which ends the loop;
    // so does any other accept error.
    if (fd < 0) return;
    workers_.emplace_back([this, fd] { relay(fd); });
  }
}

// Copies bytes both ways until either side closes.
void TlsFront::relay(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, client);
  int backend = -1;
  // The backend is contacted only after a good handshake; otherwise backend stays -1, the loop is
  // skipped and just the cleanup runs.
  if (SSL_accept(ssl) == 1) backend = connectTo(backendPort_);
  char buf[16384];
  while (backend >= 0 && !stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
    // Bytes already decrypted inside ssl do not show up in poll, so pending data skips the wait.
    // Otherwise poll gives up after 200 ms, which lets an idle relay notice stopping_.
    if (SSL_pending(ssl) == 0 && ::poll(p, 2, 200) <= 0) continue;
    if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0 || ::send(backend, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(backend, buf, sizeof buf, 0);
      // One buffer serves both directions because each chunk is written out before the next read.
      if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) != n) break;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  if (backend >= 0) ::close(backend);
  ::close(client);
}

}  // namespace tessaron::testing
