/*
 * Serves one in-memory body over plain sockets, with one thread for accepting and one for each
 * connection. A connection thread cuts its input into request heads, Respond picks and builds the
 * answer, and SendAll writes it out. Respond copies the behaviour and a pointer to the content
 * under the mutex, so a test can change either at any time and an answer already under way keeps
 * what it began with. Waits on sockets last at most 50 ms before stopping_ is looked at again,
 * which lets the destructor join the threads.
 */
#include "src/kits/teemo/testing/test_http_server.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "src/platform/text.h"

namespace teemo::testing {
namespace {

struct ParsedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Lines without a colon are skipped, and a header given twice keeps its last value. Names are
// lower-cased because HTTP header names ignore case, so lookups must use lower case.
ParsedRequest Parse(const std::string& head) {
  ParsedRequest r;
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);
  std::istringstream first(line);
  first >> r.method >> r.path;
  while (std::getline(in, line)) {
    // getline stops at the line feed and leaves the carriage return, which would otherwise end up
    // in the value and spoil the If-Range comparison.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    r.headers[platform::ToLowerAscii(line.substr(0, colon))] = value;
  }
  return r;
}

// "bytes=a-b" or "bytes=a-"; false when absent or unparsable.
bool ParseRange(const std::string& value, int64_t* first, int64_t* last) {
  // The -1 survives when no end is given: "bytes=500-" fills only the start and sscanf returns 1,
  // while "bytes=0-99" returns 2.
  long long a = 0, b = -1;
  if (sscanf(value.c_str(), "bytes=%lld-%lld", &a, &b) < 1)
    return false;
  *first = a;
  *last = b;
  return true;
}

}  // namespace

TestHttpServer::TestHttpServer() {
  // Has to come before the accept thread starts, since Respond and etag() dereference content_
  // without a null check.
  SetContent("");
  listen_fd_ = testing_support::ListenLoopback(&port_);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  // Once this thread has ended, no further sockets or connection threads are added, so the lists
  // can be walked below without the lock.
  accept_thread_.join();
  testing_support::CloseSocket(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (testing_support::TestSocket fd : client_fds_)
      testing_support::ShutdownSocket(fd);
  }
  // The mutex must be free here, because a connection thread may still need it in Respond before
  // it can end. The sockets are closed only after the joins, when no thread uses them.
  for (auto& t : threads_)
    t.join();
  for (testing_support::TestSocket fd : client_fds_)
    testing_support::CloseSocket(fd);
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::SetContent(std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  // A new object replaces the old one instead of changing it, so an answer in progress goes on
  // reading the old body through its own shared pointer.
  auto c = std::make_shared<Content>();
  ++version_;
  c->body = std::move(body);
  c->etag = "\"v" + std::to_string(version_) + "\"";
  // The seconds run from 10 to 59 and so always have two digits: version 1 gives 11, version 50
  // gives 10. Dates repeat after 50 bodies; the ETag does not.
  c->last_modified = "Mon, 01 Jan 2024 00:00:" + std::to_string(10 + version_ % 50) + " GMT";
  content_ = std::move(c);
}

void TestHttpServer::SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mu_);
  behaviour_ = behaviour;
}

std::string TestHttpServer::etag() const {
  std::lock_guard<std::mutex> lock(mu_);
  return content_->etag;
}

std::vector<std::string> TestHttpServer::if_range_values() const {
  std::lock_guard<std::mutex> lock(mu_);
  return if_ranges_;
}

void TestHttpServer::ResetCounters() {
  // Waits without holding the mutex, because the answers being waited for may need it.
  while (responding_.load() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lock(mu_);
  bytes_served_ = 0;
  requests_ = 0;
  ranged_requests_ = 0;
  if_ranges_.clear();
}

void TestHttpServer::AcceptLoop() {
  while (!stopping_) {
    if (!testing_support::WaitReadable(listen_fd_, 50))
      continue;
    testing_support::TestSocket fd = testing_support::AcceptConnection(listen_fd_);
    if (fd == testing_support::kNoSocket)
      continue;
    std::lock_guard<std::mutex> lock(mu_);
    client_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { ServeConnection(fd); });
  }
}

void TestHttpServer::ServeConnection(testing_support::TestSocket fd) {
  std::string buf;
  char tmp[8192];
  while (!stopping_) {
    size_t end = buf.find("\r\n\r\n");
    // A head may arrive in several reads, so input is gathered until the blank line that ends it.
    if (end == std::string::npos) {
      // Waits in short steps: a shutdown from another thread does not wake a blocked recv on
      // Windows.
      if (!testing_support::WaitReadable(fd, 50))
        continue;
      long n = testing_support::RecvSome(fd, tmp, sizeof(tmp));
      if (n <= 0)
        break;
      buf.append(tmp, static_cast<size_t>(n));
      continue;
    }
    std::string head = buf.substr(0, end + 4);
    // Bytes after the head stay in the buffer as the start of the next request. Request bodies are
    // not read, so one would be taken for a new head.
    buf.erase(0, end + 4);
    // Raised before the answer begins and lowered after it ends; ResetCounters relies on this to
    // see that nothing is still being sent.
    ++responding_;
    bool keep = Respond(fd, head);
    --responding_;
    if (!keep)
      break;
  }
  testing_support::ShutdownSocket(fd);
  // The descriptor stays open until the server goes, so its number is never reused under the
  // shutdown in the destructor.
}

bool TestHttpServer::Respond(testing_support::TestSocket fd, const std::string& head) {
  ParsedRequest req = Parse(head);
  std::shared_ptr<const Content> content;
  Behaviour b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    content = content_;
    b = behaviour_;
    // Cleared in the shared settings while the copy in b keeps the value, so just one request is
    // cut. A redirect or an error answer uses it up as well.
    behaviour_.cut_after = -1;
    if (req.headers.count("if-range"))
      if_ranges_.push_back(req.headers["if-range"]);
  }
  ++requests_;
  if (req.path == "/redirect") {
    const std::string r = "HTTP/1.1 302 Found\r\nLocation: /file.bin\r\nContent-Length: 0\r\n\r\n";
    return SendAll(fd, r.data(), r.size(), false);
  }
  if (req.path != "/file.bin" || b.status_override != 0) {
    // An unknown path gives 404 even when an override is set.
    int status = req.path != "/file.bin" ? 404 : b.status_override;
    std::string r =
        "HTTP/1.1 " + std::to_string(status) + " Error\r\nContent-Length: 5\r\n\r\nerror";
    return SendAll(fd, r.data(), r.size(), false);
  }
  const std::string& body = content->body;
  int64_t size = static_cast<int64_t>(body.size());
  int64_t first = 0, last = -1;
  bool ranged = req.headers.count("range") && ParseRange(req.headers["range"], &first, &last);
  if (ranged)
    ++ranged_requests_;
  // A validator that matches neither the ETag nor the date means that the client's partial data is
  // of another version, so it gets the full body with 200. The request still counts as ranged.
  if (ranged && req.headers.count("if-range")) {
    const std::string& v = req.headers["if-range"];
    if (v != content->etag && v != content->last_modified)
      ranged = false;
  }
  std::string out = "HTTP/1.1 ";
  std::string validators;
  if (b.send_etag)
    validators += "ETag: " + content->etag + "\r\n";
  if (b.send_last_modified)
    validators += "Last-Modified: " + content->last_modified + "\r\n";
  if (ranged && b.honor_range) {
    if (first >= size) {
      out += "416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
             "\r\nContent-Length: 0\r\n\r\n";
      return SendAll(fd, out.data(), out.size(), false);
    }
    // An open or too large end becomes the last byte: for 1000 bytes, "bytes=900-" gives 900 to
    // 999 and a length of 100.
    if (last < 0 || last >= size)
      last = size - 1;
    out += "206 Partial Content\r\n" + validators + "Content-Range: bytes " +
           std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) +
           "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
  } else {
    // Drops any range that was parsed but is not honoured. An empty body makes last -1, so the
    // send loop doesn't run.
    first = 0;
    last = size - 1;
    out += "200 OK\r\n" + validators;
    out += b.send_length ? "Content-Length: " + std::to_string(size) + "\r\n"
                         : std::string("Connection: close\r\n");
    out += "\r\n";
  }
  if (!SendAll(fd, out.data(), out.size(), false))
    return false;
  // HEAD gets the same headers but no body. Without a length the header promised a close, so the
  // connection ends here too.
  if (req.method == "HEAD")
    return b.send_length;
  if (ranged && b.honor_range && first == b.slow_range_start) {
    b.chunk = 1024;
    b.chunk_delay = b.slow_delay;
  }
  int64_t pos = first;
  int64_t sent = 0;
  while (pos <= last) {
    int64_t n = std::min<int64_t>(static_cast<int64_t>(b.chunk), last - pos + 1);
    // With a cut at 102400 and chunks of 65536 the loop sends 65536, then 36864, and then n is 0
    // and the connection closes.
    if (b.cut_after >= 0)
      n = std::min<int64_t>(n, b.cut_after - sent);
    if (n <= 0)
      return false;  // cut: close mid-body
    if (!SendAll(fd, body.data() + pos, static_cast<size_t>(n), true))
      return false;
    pos += n;
    sent += n;
    if (b.chunk_delay.count() > 0)
      std::this_thread::sleep_for(b.chunk_delay);
  }
  // A full answer without a length can be ended only by closing the connection; a partial one
  // always states its length.
  return b.send_length || (ranged && b.honor_range);
}

bool TestHttpServer::SendAll(testing_support::TestSocket fd,
                             const char* data,
                             size_t size,
                             bool count) {
  while (size > 0) {
    if (stopping_)
      return false;
    if (!testing_support::WaitWritable(fd, 50))
      continue;
    // The socket may take fewer bytes than offered, so the loop moves on by n and tries again with
    // the rest.
    long n = testing_support::SendSome(fd, data, size);
    if (n <= 0)
      return false;
    // Set for file bodies only, so headers, redirects and error texts stay out of bytes_served.
    // Each piece counts once the socket has taken it, even if the client never reads it.
    if (count)
      bytes_served_ += n;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The C++ standard fixes the output of mt19937, and the bytes are taken by shifting, low byte
// first, so a seed gives the same body on every platform. When the size is not a multiple of 4 the
// last number is used in part: 3146962 bytes take only two from it.
std::string MakeBody(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i += 4) {
    uint32_t v = gen();
    for (size_t j = 0; j < 4 && i + j < size; ++j)
      s[i + j] = static_cast<char>(v >> (8 * j));
  }
  return s;
}

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half comes first, so byte 0xA3 becomes "A3"; the 16 bytes of an MD5 give 32
    // characters.
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

}  // namespace teemo::testing
