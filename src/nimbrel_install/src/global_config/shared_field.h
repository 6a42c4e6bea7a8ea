#pragma once
// Fields of the run's configuration are written by one thread at a time but read from others
// (reporting, IPC). Numbers are atomics; texts and lists are copied under a small lock.
#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace nimbrel {

template <typename T, bool kAtomic = std::is_arithmetic_v<T> || std::is_enum_v<T>>
class SharedField;

template <typename T>
class SharedField<T, true> {
 public:
  SharedField(T v = T()) : value_(v) {}  // NOLINT: reads like the plain field it stands for
  SharedField(const SharedField& o) : value_(o.get()) {}
  SharedField& operator=(const SharedField& o) {
    set(o.get());
    return *this;
  }
  SharedField& operator=(T v) {
    set(v);
    return *this;
  }
  operator T() const { return get(); }  // NOLINT
  T get() const { return value_.load(std::memory_order_acquire); }
  void set(T v) { value_.store(v, std::memory_order_release); }

 private:
  std::atomic<T> value_;
};

template <typename T>
class SharedField<T, false> {
 public:
  SharedField() = default;
  SharedField(T v) : value_(std::move(v)) {}  // NOLINT
  SharedField(const SharedField& o) : value_(o.get()) {}
  SharedField& operator=(const SharedField& o) {
    if (this != &o)
      set(o.get());
    return *this;
  }
  SharedField& operator=(T v) {
    set(std::move(v));
    return *this;
  }
  operator T() const { return get(); }  // NOLINT
  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(v);
  }
  template <typename F>
  void Update(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace nimbrel
