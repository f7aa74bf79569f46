/*
 * Serves each connection on its own thread: one acceptor thread polls the listener, counts the
 * connection and starts serve(), which reads one request head, logs it, sends the scripted bytes
 * and closes. The scripts, log, count and stop flag are shared under mutex_, and changed_ wakes
 * the waiting test after each change to them except a new script. Blocking points go through
 * wait_for, so the destructor can end the threads within about one poll step.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "framework/testing/waits.h"

namespace quarl::testing {

namespace {

// Waits for `events` on the socket in short steps, so a stop is seen.
// Answers the events seen, or 0 when `stopping` came first.
template <class Stopping>
short wait_for(int fd, short events, Stopping stopping) {
  // poll may report POLLHUP or POLLERR without being asked, so a caller that needs a certain event
  // must mask the answer. An interrupted poll is tried again, while any other failure comes back
  // as POLLERR, which is not 0 and so is not mistaken for a stop.
  while (!stopping()) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, 20);
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
  }
  return 0;
}

}  // namespace

// head_of(404, {"Content-Length: 0"}) gives "HTTP/1.1 404 Scripted", the length line, "Connection:
// close" and the blank line. The close header is true of this server, which answers one request
// per connection.
std::string RawReply::head_of(int status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const std::string& h : headers) head += h + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// Names match without regard to case, and the first of a repeated header wins.
std::optional<std::string> RawLogged::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

RawServer::RawServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("raw test server cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    auto stopping = [this] {
      std::lock_guard lock(mutex_);
      return stopping_;
    };
    while (wait_for(listener_, POLLIN, stopping) != 0) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
        // The thread is stored under the lock, and serve() takes the same lock before it logs, so
        // accepted_ already counts a connection when its request appears in the log.
        connections_.emplace_back([this, fd] { serve(fd); });
      }
      changed_.notify_all();
    }
  });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The acceptor goes first: once it has ended, connections_ can't grow and is walked without the
  // lock. Holding the lock here would deadlock, since the threads take it to see the stop.
  acceptor_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listener_);
}

std::string RawServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawServer::script(const std::string& path, RawReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(reply);
}

std::vector<RawLogged> RawServer::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t RawServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool RawServer::wait_accepted(std::size_t count, std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, within, [&] { return accepted_ >= count; });
}

bool RawServer::wait_client_left(std::size_t index) const {
  std::unique_lock lock(mutex_);
  // An index not logged yet counts as not left, so a test may wait before the request arrives.
  return changed_.wait_for(lock, framework::testing::TEST_WAIT,
                           [&] { return index < log_.size() && log_[index].client_left; });
}

void RawServer::serve(int fd) {
  auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  // The request's head; a body the client sends is not read.
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (!(wait_for(fd, POLLIN, stopping) & POLLIN)) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t end = request.find("\r\n\r\n");
  // A client that left or stalled until the stop, or sent too long a head, is counted in accepted_
  // but never logged.
  if (end == std::string::npos) {
    ::close(fd);
    return;
  }
  RawLogged entry;
  std::size_t line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const std::size_t sp = line.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so 6 characters from 4 give "/a?b=1".
  entry.path = line.substr(sp + 1, line.rfind(' ') - sp - 1);
  // The last header's "\r\n" is at `end`, so the next start is end + 2 and the loop stops; with no
  // headers it never starts.
  for (std::size_t at = line_end + 2; at < end;) {
    std::size_t next = request.find("\r\n", at);
    std::string h = request.substr(at, next - at);
    if (auto colon = h.find(':'); colon != std::string::npos) {
      std::size_t v = h.find_first_not_of(' ', colon + 1);
      entry.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
    at = next + 2;
  }
  RawReply reply;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(entry.path);
    if (it == scripts_.end()) it = scripts_.find("*");
    if (it != scripts_.end()) {
      // A copy, so the sending needs no lock and a later script() can't change this answer.
      reply = it->second;
    } else {
      reply.head = RawReply::head_of(404, {"Content-Length: 0"});
    }
    // An index stays right as log_ grows, where a reference could dangle after a reallocation.
    index = log_.size();
    log_.push_back(entry);
  }
  changed_.notify_all();

  auto send_all = [&](const std::string& bytes, std::size_t* counted) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (!(wait_for(fd, POLLOUT, stopping) & POLLOUT)) return false;
      const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 16384);
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process.
      ssize_t n = ::send(fd, bytes.data() + done, piece, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      if (counted) *counted = done;
    }
    return true;
  };
  std::size_t body_sent = 0;
  bool whole = send_all(reply.head, nullptr) && send_all(reply.body, &body_sent);
  bool left = !whole;
  if (whole && reply.then_silence) {
    // Nothing more is sent; wait until the client goes.
    while (wait_for(fd, POLLIN, stopping) != 0) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        left = true;
        break;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    log_[index].body_sent = body_sent;
    // A stop also makes `left` true through a failed send, so it is ruled out here. stopping_ is
    // read directly because the lambda would lock the held mutex again.
    log_[index].client_left = left && !stopping_;
  }
  changed_.notify_all();
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace quarl::testing
