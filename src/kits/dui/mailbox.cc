/*
 * Carries work from other threads to a window's loop. Poster wraps a message, task or close
 * request in a Posted, Mailbox queues it under its mutex and wakes the loop, and Take returns
 * items oldest first.
 */
#include "src/kits/dui/mailbox.h"

#include <cstdint>

namespace dui {

bool Mailbox::Post(Posted item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
      return false;
    queue_.push_back(std::move(item));
  }
  // Outside the lock, so the woken thread need not wait for it.
  waker_->Wake();
  return true;
}

std::optional<Posted> Mailbox::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty())
    return std::nullopt;
  Posted item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void Mailbox::Shut() {
  // Declared before the lock, so dropped items are destroyed after the mutex is released.
  std::deque<Posted> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  dropped.swap(queue_);
}

bool Poster::PostMessage(uint32_t id, std::any payload) const {
  if (!mailbox_)
    return false;
  Posted p;
  p.kind = Posted::Kind::kMessage;
  p.id = id;
  p.payload = std::move(payload);
  return mailbox_->Post(std::move(p));
}

bool Poster::PostTask(std::function<void()> task) const {
  if (!mailbox_)
    return false;
  Posted p;
  p.kind = Posted::Kind::kTask;
  p.task = std::move(task);
  return mailbox_->Post(std::move(p));
}

bool Poster::Close(int result) const {
  if (!mailbox_)
    return false;
  Posted p;
  p.kind = Posted::Kind::kClose;
  p.result = result;
  return mailbox_->Post(std::move(p));
}

}  // namespace dui
