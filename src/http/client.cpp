#include "http/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "base/ascii.h"
#include "base/diag.h"
#include "http/head_lines.h"

namespace quarl::http {

namespace {

// libcurl's own texts for its codes name no host and no address (its error
// buffer does, so it is never read).
Error curl_error(std::string text, CURLcode code) {
  return Error{std::move(text), {curl_easy_strerror(code)}};
}

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// One transfer's state, seen by the callbacks.
struct Transfer {
  CURL* curl = nullptr;
  Sink* sink = nullptr;
  const StopCheck* stop = nullptr;
  clock::Clock* clock = nullptr;
  std::chrono::milliseconds read_timeout{0};
  bool follow = false;
  std::chrono::steady_clock::time_point last_byte;

  Head pending;            // the head being read
  bool head_done = false;  // the final head was handed to the sink
  bool sink_stopped = false;
  bool stop_raised = false;
  bool read_timed_out = false;
  // What a sink threw: kept until libcurl has let go of the transfer and
  // thrown again then, since an exception must never unwind through it.
  std::exception_ptr thrown;

  void touched() { last_byte = clock->monotonic(); }
};

// Whether the caller's stop check says stop; one that throws stops too,
// and what it threw is thrown again once libcurl lets go.
bool stop_asked(Transfer& t) {
  try {
    return *t.stop && (*t.stop)();
  } catch (...) {
    t.thrown = std::current_exception();
    return true;
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->touched();
  const HeadLine read = read_head_line(std::string_view(data, n), t->pending);
  if (read == HeadLine::end) {
    // It is the final head unless libcurl goes on: an interim answer, or a
    // redirect it follows.
    int s = t->pending.status;
    if (s >= 100 && s < 200) return n;
    if (t->follow && s >= 300 && s < 400 && t->pending.header("Location")) return n;
    char* url = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url) t->pending.final_url = url;
    t->head_done = true;
    bool go_on = false;
    try {
      go_on = t->sink->head(t->pending);
    } catch (...) {
      t->thrown = std::current_exception();
    }
    if (!go_on) {
      t->sink_stopped = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->touched();
  if (stop_asked(*t)) {
    t->stop_raised = true;
    return CURL_WRITEFUNC_ERROR;
  }
  bool go_on = false;
  try {
    go_on = t->sink->piece(std::string_view(data, n));
  } catch (...) {
    t->thrown = std::current_exception();
  }
  if (!go_on) {
    t->sink_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (stop_asked(*t)) {
    t->stop_raised = true;
    return 1;
  }
  if (t->read_timeout.count() > 0 && t->clock->monotonic() - t->last_byte > t->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

// The wait for the answer starts when the connection stands.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->touched();
  return CURL_PREREQFUNC_OK;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  // Every certificate of the PEM text: a test may trust two servers.
  auto* pem = static_cast<const std::string*>(user);
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_SSL_CERTPROBLEM;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert)) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  // The read past the last certificate leaves its "no start line" behind.
  ERR_clear_error();
  return added > 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

bool is_timeout(CURLcode c) { return c == CURLE_OPERATION_TIMEDOUT; }

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii::same_ignoring_case(n, name)) return v;
  return std::nullopt;
}

struct Client::Impl {
  Policy policy;
  std::shared_ptr<clock::Clock> clock;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const Policy& Client::policy() const { return impl_->policy; }

std::expected<Client, Error> Client::make(Policy policy) {
  // A caller that forgot its clock is a fault of the program, told at once
  // rather than papered over with the system's.
  if (!policy.clock) {
    diag("an HTTP client was made with no clock");
    return std::unexpected(Error{"the HTTP client was given no clock", {}});
  }
  if (!global_init()) return std::unexpected(Error{"libcurl could not start", {}});
  if (!policy.extra_root_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(policy.extra_root_pem.data(),
                               static_cast<int>(policy.extra_root_pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    if (!cert) return std::unexpected(Error{"the extra trusted root is no PEM certificate", {}});
    X509_free(cert);
  }
  if (policy.max_redirects < 0) policy.max_redirects = 0;
  auto impl = std::make_unique<Impl>();
  impl->clock = policy.clock;
  impl->policy = std::move(policy);
  return Client(std::move(impl));
}

Outcome Client::send(const Request& request, Sink& sink, const StopCheck& stop) {
  const Policy& p = impl_->policy;
  Outcome out;
  for (const auto& [name, value] : request.headers) {
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (name.empty() || std::ranges::any_of(name, bad) || std::ranges::any_of(value, bad) ||
        name.find(':') != std::string::npos) {
      out.kind = Outcome::Kind::unsent;
      out.error = Error{"a request header is malformed", {}};
      return out;
    }
  }
  if (request.method.empty() || !std::ranges::all_of(request.method, [](unsigned char c) {
        return std::isupper(c) || std::islower(c);
      })) {
    out.kind = Outcome::Kind::unsent;
    out.error = Error{"the request method is malformed", {}};
    return out;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.kind = Outcome::Kind::unsent;
    out.error = Error{"libcurl could not make a transfer", {}};
    return out;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());

  Transfer t;
  t.curl = curl;
  t.sink = &sink;
  t.stop = &stop;
  t.clock = impl_->clock.get();
  t.read_timeout = p.read_timeout;
  t.follow = p.max_redirects > 0;
  t.touched();

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // A method that may carry a body says how long it is even when it has
  // none (servers refuse a POST without a length); GET and HEAD send one
  // only when there is a body.
  static const char empty[] = "";
  const bool bodiless = request.method == "GET" || request.method == "HEAD";
  if (request.body || !bodiless) {
    const std::string_view body = request.body ? std::string_view(*request.body) : empty;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // libcurl would name a form type the caller did not choose.
    const bool typed = std::ranges::any_of(request.headers, [](const auto& h) {
      return ascii::same_ignoring_case(h.first, "Content-Type");
    });
    if (!typed) headers = curl_slist_append(headers, "Content-Type:");
  }
  // GET without a body and POST with one are libcurl's own; anything else
  // is named as it is.
  const bool plain_method =
      (request.body || !bodiless) ? request.method == "POST" : request.method == "GET";
  if (!plain_method) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Authorization is never forwarded to another host, port or scheme:
  // CURLOPT_UNRESTRICTED_AUTH stays off.
  const char* protocols = p.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, t.follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(p.max_redirects));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(p.total_timeout.count()));
  if (!p.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, p.user_agent.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
  if (!p.extra_root_pem.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &p.extra_root_pem);
  }

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK && !t.head_done) {
    // An answer with no head at all (HTTP/0.9 is refused, so this is rare).
    code = CURLE_GOT_NOTHING;
  }
  if (code == CURLE_OK) {
    out.kind = Outcome::Kind::complete;
  } else if (t.sink_stopped) {
    out.kind = Outcome::Kind::stopped_by_sink;
  } else if (t.stop_raised) {
    out.kind = Outcome::Kind::stopped;
    out.error = Error{"the request was stopped", {}};
  } else {
    out.kind = t.head_done ? Outcome::Kind::broken_body : Outcome::Kind::no_answer;
    out.timed_out = t.read_timed_out || is_timeout(code);
    std::string what = t.head_done ? "error reading the answer's body" : "error sending request";
    if (t.read_timed_out)
      out.error = Error{what, {"no data arrived within the read time-out"}};
    else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
      out.error = curl_error("the address cannot be used", code);
    else
      out.error = curl_error(what, code);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (t.thrown) std::rethrow_exception(t.thrown);
  return out;
}

CappedAnswer Client::read_capped(const Request& request, std::size_t max_bytes,
                                 const StopCheck& stop, const HeadCheck& wanted) {
  struct Capped : Sink {
    CappedAnswer got;
    std::size_t max = 0;
    const HeadCheck* wanted = nullptr;
    bool head(const Head& h) override {
      got.head = h;
      return !*wanted || (*wanted)(h);
    }
    bool piece(std::string_view b) override {
      if (got.body.size() + b.size() > max) {
        got.too_long = true;
        return false;
      }
      got.body.append(b);
      return true;
    }
  } sink;
  sink.max = max_bytes;
  sink.wanted = &wanted;
  sink.got.outcome = send(request, sink, stop);
  if (sink.got.too_long) {
    sink.got.outcome.kind = Outcome::Kind::broken_body;
    sink.got.outcome.error =
        Error{"the answer is longer than " + std::to_string(max_bytes) + " bytes", {}};
  }
  return std::move(sink.got);
}

std::expected<Answer, Outcome> Client::read_whole(const Request& request, std::size_t max_bytes,
                                                  const StopCheck& stop) {
  CappedAnswer got = read_capped(request, max_bytes, stop);
  if (!got.outcome.ok()) return std::unexpected(std::move(got.outcome));
  return Answer{std::move(got.head).value_or(Head{}), std::move(got.body)};
}

}  // namespace quarl::http
