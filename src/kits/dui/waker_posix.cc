/*
 * Wakes a poller through a non-blocking eventfd: wakes add up in its counter, and one drain reads
 * and clears them all.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "src/kits/dui/mailbox.h"

namespace dui {

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0)
    close(fd_);
}

void Waker::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof(one));
}

void Waker::Drain() {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof(value));
}

}  // namespace dui
