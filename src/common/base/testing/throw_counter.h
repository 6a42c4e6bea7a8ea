#pragma once
// Counts C++ throws, for tests that prove a path runs without one. It hooks __cxa_throw the way
// the installer's crash logger does, so it cannot be linked into a binary that holds the boot
// library.
namespace base::testing {

// Throws started on the calling thread since it began.
int ThrowsOnThisThread();

// Throws started on the calling thread while it lives.
class ScopedThrowCounter {
 public:
  ScopedThrowCounter() : start_(ThrowsOnThisThread()) {}
  int count() const { return ThrowsOnThisThread() - start_; }

 private:
  int start_;
};

}  // namespace base::testing
