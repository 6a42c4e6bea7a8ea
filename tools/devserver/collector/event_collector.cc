/*
 * Receives event uploads over TCP, decrypts them and appends their events to events.jsonl,
 * answering as collector.json directs. A single thread handles one connection at a time:
 * AcceptLoop passes the socket to Serve, which reads and decodes a frame, asks NextBehaviour how
 * to react, stores the events and then replies. Start loads the key and binds the port before that
 * thread runs, and DeploymentKeys needs both, so it belongs after Start. Stop raises a flag that
 * the loop polls.
 */
#include "tools/devserver/collector/event_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "pharox_sdk/src/report/report_crypto.h"
#include "pharox_sdk/src/report/report_package.h"
#include "pharox_sdk/src/report/struct_codec.h"
#include "src/platform/scoped_fd.h"
#include "src/platform/text.h"

namespace devserver {

namespace {

using pharox::StructValue;

constexpr int kReadTimeoutMs = 5000;

bool Fail(std::string* error, const char* what) {
  if (error)
    *error = what;
  return false;
}

// Returning nullopt_t lets a function with any optional result report an error and leave in one
// statement.
std::nullopt_t Missing(std::string* error, const char* what) {
  if (error)
    *error = what;
  return std::nullopt;
}

// Reads one frame: the 16-bit length, then the rest, or until the client stops sending.
std::string ReadFrame(int fd) {
  std::string data;
  char buffer[4096];
  while (true) {
    if (data.size() >= 2) {
      // The length is big-endian and counts the whole frame, its own two bytes included: 01 2C
      // means 300 bytes in all. A length of 0 or 1 ends the reading at once, and DecodeUploadFrame
      // then refuses the frame.
      const size_t length = (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]);
      if (data.size() >= length)
        break;
    }
    pollfd p{fd, POLLIN, 0};
    // The timeout applies to each wait for data, not to the frame as a whole. On a timeout, error
    // or close the partial data is returned, and the length check in DecodeUploadFrame rejects it.
    if (poll(&p, 1, kReadTimeoutMs) <= 0)
      break;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
      break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

bool DecodeEvent(const StructValue& record, const std::string& app_key, UploadedEvent* event) {
  const StructValue* code = record.Field(3);
  const StructValue* params = record.Field(5);
  const StructValue* time = record.Field(7);
  if (!code || code->kind != StructValue::Kind::kString || !params)
    return false;
  auto map = params->AsStringMap();
  if (!map)
    return false;
  event->app_key = app_key;
  event->event_code = code->text;
  event->params = std::move(*map);
  // The time is optional: without an integer here the event keeps its initial value and is still
  // accepted.
  if (time && time->kind == StructValue::Kind::kInt)
    event->event_time = time->integer;
  return true;
}

// Returns an empty string when the text holds no readable private key; Start uses that as its test
// of the key file.
std::string PublicKeyPem(const std::string& private_pem) {
  BIO* in = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  if (!key)
    return "";
  BIO* out = BIO_new(BIO_s_mem());
  std::string pem;
  if (out && PEM_write_bio_PUBKEY(out, key) == 1) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(out, &data);
    // The pointer leads into the BIO's own buffer, so the text is copied before BIO_free.
    pem.assign(data, static_cast<size_t>(len));
  }
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace

std::filesystem::path DevCollectorKeyPath() {
  return NIMBREL_DEV_COLLECTOR_KEY;
}

std::optional<DecodedUpload> DecodeUploadFrame(std::string_view frame,
                                               std::string_view private_key_pem,
                                               std::string* error) {
  // This check has to come before the length bytes and the trailer are read by index.
  if (frame.size() < pharox::kFrameOverhead)
    return Missing(error, "short frame");
  const size_t length = (static_cast<uint8_t>(frame[0]) << 8) | static_cast<uint8_t>(frame[1]);
  // The length must match exactly, so bytes sent after the frame and picked up by the same recv
  // make it invalid too.
  if (length != frame.size() || frame.substr(frame.size() - 2) != "\r\n") {
    return Missing(error, "bad frame length or trailer");
  }
  // The result of UnwrapFrame is dereferenced at once, which relies on the length and trailer
  // checks above.
  auto socket_package = pharox::DecodeFields(*pharox::UnwrapFrame(frame));
  if (!socket_package)
    return Missing(error, "bad socket package");
  const StructValue* header_value = socket_package->Field(0);
  const StructValue* body = socket_package->Field(1);
  auto header = header_value ? header_value->AsStringMap() : std::nullopt;
  if (!header || !body || body->kind != StructValue::Kind::kBytes) {
    return Missing(error, "socket package fields missing");
  }
  // The layers come off from the outside in: the RSA private key yields the session key, that key
  // decrypts the body, and the result is inflated and decoded as the request.
  auto wrapped = pharox::Base64Decode((*header)["pha_key"]);
  auto session_key = wrapped ? pharox::RsaDecryptPkcs1(private_key_pem, *wrapped) : std::nullopt;
  if (!session_key || session_key->size() != 16) {
    return Missing(error, "session key does not unwrap");
  }
  auto compressed = pharox::AesDecrypt(*session_key, body->text, /*strip_padding=*/true);
  if (!compressed)
    return Missing(error, "body does not decrypt");
  auto plain = pharox::GzipDecompress(*compressed);
  if (!plain)
    return Missing(error, "body does not inflate");
  auto request = pharox::DecodeFields(*plain);
  const StructValue* app_key = request ? request->Field(1) : nullptr;
  const StructValue* events = request ? request->Field(4) : nullptr;
  if (!app_key || !events || events->kind != StructValue::Kind::kList) {
    return Missing(error, "bad request package");
  }
  DecodedUpload upload;
  // Serve needs the client's session key again to build the answer.
  upload.session_key = *session_key;
  for (const StructValue& record : events->items) {
    UploadedEvent event;
    if (!DecodeEvent(record, app_key->text, &event)) {
      // One bad record refuses the whole upload, so a batch is never stored in part.
      return Missing(error, "bad event record");
    }
    upload.events.push_back(std::move(event));
  }
  return upload;
}

EventCollector::EventCollector(CollectorOptions options) : options_(std::move(options)) {}

EventCollector::~EventCollector() {
  Stop();
}

bool EventCollector::Start(std::string* error) {
  const auto key_path = options_.private_key.empty() ? DevCollectorKeyPath() : options_.private_key;
  auto pem = platform::ReadFileToString(key_path);
  if (!pem || PublicKeyPem(*pem).empty())
    return Fail(error, "cannot read the private key");
  private_key_pem_ = std::move(*pem);
  std::error_code ec;
  std::filesystem::create_directories(options_.root, ec);

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return Fail(error, "socket failed");
  const int on = 1;
  // Lets a restarted server bind the same port while connections of the previous one are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.bind_address.c_str(), &addr.sin_addr) != 1 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    // Back to -1 so that Stop does not close the same descriptor number a second time.
    listen_fd_ = -1;
    return Fail(error, "cannot listen on the address");
  }
  socklen_t len = sizeof(addr);
  // With port 0 the kernel picks a free one, so the real number is read back from the socket.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last because it reads the key and the listening socket without a lock.
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void EventCollector::Stop() {
  stop_ = true;
  // The thread is joined before the socket is closed, since the loop may still be polling it. A
  // call after that, such as the destructor's, finds nothing left to join or close.
  if (thread_.joinable())
    thread_.join();
  if (listen_fd_ >= 0)
    close(listen_fd_);
  listen_fd_ = -1;
}

nlohmann::json EventCollector::DeploymentKeys(const std::string& host) const {
  const std::string public_pem = PublicKeyPem(private_key_pem_);
  // Eight random bytes become 16 hex characters, and that text itself is the key: it has the 16
  // bytes DecodeUploadFrame demands of a session key.
  unsigned char random[8] = {};
  RAND_bytes(random, sizeof(random));
  const std::string fallback =
      platform::HexEncode(random, sizeof(random), platform::HexCase::kLower);
  auto wrapped = pharox::RsaEncryptPkcs1(public_pem, fallback);
  return {{"event_host", host},
          {"event_port", port_},
          {"collector_public_key_pem", public_pem},
          {"fallback_session_key", fallback},
          {"fallback_wrapped_session_key", wrapped ? pharox::Base64Encode(*wrapped) : ""}};
}

void EventCollector::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit is what lets an idle loop notice stop_.
    if (poll(&p, 1, 100) <= 0)
      continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // The answer follows the upload at once; Nagle would hold it for the client's delayed ACK.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ++connections_;
    // The next client waits until this one is finished, so a slow upload or a configured delay
    // also holds up later clients and Stop.
    Serve(fd);
    close(fd);
  }
}

void EventCollector::Serve(int fd) {
  const std::string frame = ReadFrame(fd);
  std::string error;
  auto upload = DecodeUploadFrame(frame, private_key_pem_, &error);
  if (!upload) {
    ++bad_frames_;
    return;  // close without an answer
  }
  // Asked for only after a frame has decoded, so bad frames don't use up the "times" count.
  const Behaviour behaviour = NextBehaviour();
  if (behaviour.delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.delay_ms));
  }
  // A result of -1 leaves the events out of the file, yet the answer is still sent. Closing
  // without an answer happens after storing, so a client that sends again leaves a second copy.
  if (behaviour.result != -1)
    Store(*upload);
  if (behaviour.close_without_answer)
    return;
  auto answer = pharox::EncodeResponseFrame(behaviour.result, upload->session_key);
  // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE,
  // which would by default end the process.
  if (answer)
    send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
}

EventCollector::Behaviour EventCollector::NextBehaviour() {
  Behaviour behaviour;
  std::lock_guard<std::mutex> lock(file_mutex_);
  const auto path = options_.root / "collector.json";
  // The file is read anew for each decoded upload, so its content can change while the server
  // runs. Without it the default behaviour applies.
  auto text = platform::ReadFileToString(path);
  if (!text)
    return behaviour;
  try {
    nlohmann::json control = nlohmann::json::parse(*text);
    if (control.contains("times")) {
      // "times" limits how many uploads the settings cover: with 2, the file is rewritten with 1
      // and then 0, and later uploads get the defaults. Without the key the settings apply for as
      // long as the file stays.
      const int times = control["times"].get<int>();
      if (times <= 0)
        return behaviour;
      control["times"] = times - 1;
      std::ofstream(path, std::ios::trunc) << control.dump();
    }
    behaviour.result = control.value("result", 0);
    behaviour.close_without_answer = control.value("mode", "answer") == "close";
    behaviour.delay_ms = control.value("delay_ms", 0);
  } catch (const nlohmann::json::exception&) {
    // Malformed JSON or a value of the wrong type gives plain defaults, dropping fields already
    // read.
    return Behaviour();
  }
  return behaviour;
}

void EventCollector::Store(const DecodedUpload& upload) {
  // The same mutex guards collector.json and events.jsonl.
  std::lock_guard<std::mutex> lock(file_mutex_);
  std::ofstream out(options_.root / "events.jsonl", std::ios::app | std::ios::binary);
  for (const auto& event : upload.events) {
    nlohmann::json line = {{"app_key", event.app_key},
                           {"event_code", event.event_code},
                           {"event_time", event.event_time},
                           {"params", event.params}};
    // Indent -1 keeps each event on one line, as the format needs. The replace handler swaps
    // invalid UTF-8 for U+FFFD; the default one would throw, and nothing on this thread would
    // catch it.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    ++stored_events_;
  }
  // Flushed before Serve answers, so a client that has its answer can already look for the events
  // in the file.
  out.flush();
}

}  // namespace devserver
