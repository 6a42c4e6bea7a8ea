#include "src/nimbrel_install/src/boot/crash_logger_internal.h"

namespace nimbrel::internal {

namespace {

class Line {
 public:
  Line(char* buf, size_t size) : buf_(buf), size_(size) {}
  size_t len() const { return len_; }

  void Put(const char* s) {
    while (*s && len_ < size_)
      buf_[len_++] = *s++;
  }
  void Dec(uint64_t v, int width = 0) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width)
      tmp[n++] = '0';
    while (n && len_ < size_)
      buf_[len_++] = tmp[--n];
  }
  void Hex(uint64_t v) {
    Put("0x");
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v);
    while (n && len_ < size_)
      buf_[len_++] = tmp[--n];
  }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

}  // namespace

size_t FormatCrashLine(const CrashLineFields& f, char* buf, size_t size) {
  Line l(buf, size);
  l.Put("[");
  l.Dec(f.month, 2);
  l.Put("-");
  l.Dec(f.day, 2);
  l.Put(" ");
  l.Dec(f.hour, 2);
  l.Put(":");
  l.Dec(f.minute, 2);
  l.Put(":");
  l.Dec(f.second, 2);
  l.Put(".");
  l.Dec(f.millisecond, 3);
  l.Put("] [");
  l.Dec(f.pid);
  l.Put(".");
  l.Dec(f.tid);
  l.Put("][ExceptionHandler]: Crash!!!, exception code: ");
  l.Dec(f.code);
  l.Put(", exception address: ");
  l.Hex(f.address);
  l.Put("\n");
  return l.len();
}

}  // namespace nimbrel::internal
