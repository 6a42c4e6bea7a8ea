#pragma once
// COM helpers of the Windows build, for every layer that speaks to a COM server.
#include <windows.h>

#include <objbase.h>

namespace platform {

// A COM interface pointer released when it goes away.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_)
      p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM on this thread for the life of the object. A thread already in the other apartment model
// keeps it (and still gets COM); only a thread this object initialised is uninitialised.
class ComScope {
 public:
  explicit ComScope(DWORD model) {
    HRESULT hr = CoInitializeEx(nullptr, model);
    ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_)
      CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool owned_ = false;
};

}  // namespace platform
