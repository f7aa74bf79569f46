/*
 * Answers HTTP or HTTPS requests on a background thread from per-path scripts of replies, so a
 * test decides what a client meets. The constructor binds a port the system picks and returns once
 * the server runs. A handled request is logged first, then takes the next reply of its path, may
 * be held back, and is answered at once or by a provider that streams after the handler has
 * returned. Handlers and the test share the log, scripts and flags under one mutex, and a
 * condition variable wakes waiters on a new request, a release or closing.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <stdexcept>

namespace quarl::testing {

Reply Reply::serve(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}
Reply Reply::ignoring_range(std::string body) {
  Reply r;
  r.kind = Kind::ignore_range;
  r.body = std::move(body);
  return r;
}
Reply Reply::with_status(int status) {
  Reply r;
  r.kind = Kind::status;
  r.status = status;
  return r;
}
Reply Reply::redirect_to(std::string location) {
  Reply r;
  r.kind = Kind::redirect;
  r.location = std::move(location);
  return r;
}
// The full length is still announced, so the client sees the connection end before the body does.
Reply Reply::cut_at(std::string body, std::size_t after) {
  Reply r;
  r.kind = Kind::cut;
  r.body = std::move(body);
  r.cut_after = after;
  return r;
}
Reply Reply::answer_with(int status, std::string body, std::string content_type) {
  Reply r;
  r.kind = Kind::answer;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}
// Gives the first match in the logged order, whatever its case; later headers of the same name are
// not seen.
std::optional<std::string> Logged::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}
Reply Reply::head_only(std::string body) {
  Reply r;
  r.kind = Kind::head_then_silence;
  r.body = std::move(body);
  return r;
}

// Named, not anonymous: the server's state holds one, and a batched build
// would count this file as a header.
namespace server_cert {

// Plain pointers with no destructor: TestServer's destructor frees them, so copies of this struct
// must not. Both stay null for a server without TLS.
struct Cert {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string pem;
};

Cert make_cert() {
  Cert c;
  c.key = EVP_EC_gen("P-256");
  c.cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(c.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.cert), 1);
  // Valid from an hour ago until a day from now, in seconds, so a small clock difference does not
  // reject it.
  X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.cert), 86400);
  X509_set_pubkey(c.cert, c.key);
  X509_NAME* name = X509_get_subject_name(c.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quarl test"), -1, -1, 0);
  // Issuer and subject are the same name, which makes it self-signed: a client trusts it by taking
  // this very certificate as its root.
  X509_set_issuer_name(c.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, c.cert, c.cert, nullptr, nullptr, 0);
  // Clients that connect by IP address look for it among the alternative names, so an HTTPS server
  // bound to another address would fail their host check.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension made here is still freed below.
    X509_add_ext(c.cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signed last, because the signature covers all the fields and extensions set above.
  X509_sign(c.cert, c.key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c.cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  long n = BIO_get_mem_data(bio, &data);
  c.pem.assign(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return c;
}

}  // namespace server_cert

struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  server_cert::Cert cert;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
  bool released = false;
  std::map<std::string, std::vector<Reply>> scripts;
  std::map<std::string, std::size_t> used;
  std::vector<Logged> log;

  // Waits until `pred` or the server closes; false when it closed.
  template <class P>
  bool wait(P pred) {
    // The predicate runs with the mutex held, so it may read the shared state but must not lock
    // again.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return closing || pred(); });
    return !closing;
  }
  // True once the whole delay has passed, false as soon as the server closes, so a slow reply does
  // not hold up shutdown.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [&] { return closing; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex);
      Logged entry;
      entry.path = req.path;
      if (req.has_header("Range")) entry.range = req.get_header_value("Range");
      entry.method = req.method;
      for (const auto& [name, value] : req.headers) entry.headers.emplace_back(name, value);
      entry.body = req.body;
      // The log only grows, so this index stays good for the streaming code later, where a
      // reference could dangle once the vector reallocates.
      index = log.size();
      log.push_back(entry);
      changed.notify_all();
      auto it = scripts.find(req.path);
      if (it == scripts.end() || it->second.empty()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      std::size_t& n = used[req.path];
      // The last reply repeats: with two scripted, requests get replies 0, 1, 1, 1 and so on.
      reply = it->second[std::min(n, it->second.size() - 1)];
      ++n;
    }
    // The script decides about ranges, not the server library.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    std::optional<std::size_t> from;
    // Only the start of the first range counts; its end is ignored.
    if (!ranges.empty() && ranges[0].first >= 0) from = static_cast<std::size_t>(ranges[0].first);
    ranges.clear();

    // The log already holds this request: with a value of 2, the first request waits until a
    // second one arrives, on whatever path.
    if (reply.hold_until_requests > 0 &&
        !wait([&] { return log.size() >= reply.hold_until_requests; })) {
      res.status = 503;
      return;
    }
    if (reply.held && !wait([&] { return released; })) {
      res.status = 503;
      return;
    }
    using K = Reply::Kind;
    switch (reply.kind) {
      case K::status:
        res.status = reply.status;
        res.set_content("status", "text/plain");
        return;
      case K::answer:
        res.status = reply.status;
        if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
        return;
      case K::redirect:
        res.status = 302;
        res.set_header("Location", reply.location);
        return;
      default: break;
    }
    // Shared with the providers, which run after this function has returned and its reply is gone.
    auto body = std::make_shared<std::string>(reply.body);
    // Counts what reached the connection, for tests that look at how much
    // of a body a client took before it hung up.
    auto sent = [this, index](std::size_t n) {
      std::lock_guard lock(mutex);
      log[index].body_sent += n;
    };
    // An endless body has no length to announce, so it goes out chunked, and a requested range is
    // ignored.
    if (reply.kind == K::serve && reply.endless && !body->empty()) {
      res.status = 200;
      std::size_t pace = reply.pace_bytes > 0 ? reply.pace_bytes : 64 * 1024;
      auto delay = reply.pace_delay;
      res.set_chunked_content_provider(
          "application/octet-stream",
          [this, body, pace, delay, sent](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 0 && delay.count() > 0 && !pause(delay)) return false;
            std::string piece;
            while (piece.size() < pace) piece += *body;
            // Each piece starts again at the body's beginning: "abc" at a pace of 8 gives
            // "abcabcab" every time.
            piece.resize(pace);
            if (!sink.write(piece.data(), piece.size())) return false;
            sent(piece.size());
            return true;
          });
      return;
    }
    std::size_t start = 0;
    res.status = 200;
    if (reply.kind != K::ignore_range && from) {
      // A start equal to the size is already past the last byte, so any range on an empty body
      // gets 416.
      if (*from >= body->size()) {
        res.status = 416;
        return;
      }
      start = *from;
      res.status = 206;
      // A 10-byte body asked for from 4 gives "bytes 4-9/10" and a length of 6.
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                          std::to_string(body->size() - 1) + "/" +
                                          std::to_string(body->size()));
    }
    std::size_t length = body->size() - start;
    std::size_t limit = length;
    // Counted from the range's start, not the body's: with 10 bytes, a start of 4 and a cut after
    // 2, bytes 4 and 5 are sent out of the 6 announced.
    if (reply.kind == K::cut) limit = std::min(reply.cut_after, length);
    if (reply.kind == K::head_then_silence) limit = 0;
    bool silent = reply.kind == K::head_then_silence;
    std::size_t pace = reply.pace_bytes;
    auto delay = reply.pace_delay;
    res.set_content_provider(length, "application/octet-stream",
                             [this, body, start, limit, silent, pace, delay, sent](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (silent) {
                                 // The predicate is never true, so this blocks until the server
                                 // closes.
                                 wait([] { return false; });
                                 return false;
                               }
                               if (offset >= limit) return false;  // a cut: hang up
                               std::size_t n = limit - offset;
                               if (pace > 0) {
                                 n = std::min(n, pace);
                                 if (offset > 0 && !pause(delay)) return false;
                               } else {
                                 n = std::min<std::size_t>(n, 64 * 1024);
                               }
                               if (!sink.write(body->data() + start + offset, n)) return false;
                               sent(n);
                               return true;
                             });
  }
};

TestServer::TestServer(bool https, std::string bind)
    : impl_(std::make_unique<Impl>()), https_(https), bind_(std::move(bind)) {
  if (https) {
    impl_->cert = server_cert::make_cert();
    root_pem_ = impl_->cert.pem;
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert.cert, impl_->cert.key);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Patch(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Delete(".*", handler);
  // One request per connection, so a client's next request has to connect anew.
  impl_->server->set_keep_alive_max_count(1);
  port_ = impl_->server->bind_to_any_port(bind_);
  // Thrown before the thread starts, so no running thread is left to join.
  if (port_ <= 0) throw std::runtime_error("test server cannot bind");
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Closing is flagged and announced before stop and join, since a handler waiting on a held or
// silent reply would otherwise keep the thread from ending. The server goes before the certificate
// and key it was given.
TestServer::~TestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
  if (impl_->cert.cert) X509_free(impl_->cert.cert);
  if (impl_->cert.key) EVP_PKEY_free(impl_->cert.key);
}

std::string TestServer::base() const {
  return std::string(https_ ? "https" : "http") + "://" + bind_ + ":" + std::to_string(port_);
}

// Replaces the path's script and starts it from its first reply. A request already being answered
// keeps its own copy of the old one.
void TestServer::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[path] = std::move(replies);
  impl_->used[path] = 0;
}

// Nothing sets the flag back, so held replies that come later pass without waiting.
void TestServer::release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
}

std::vector<Logged> TestServer::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

// Binding to port 0 makes the system pick a free one; the socket never listens and is closed
// again, so a connection to the returned port should be refused.
int TestServer::closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace quarl::testing
