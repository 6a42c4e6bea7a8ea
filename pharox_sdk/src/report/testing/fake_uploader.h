#pragma once
// An uploader that answers from a script instead of the network.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pharox_sdk/src/report/uploader.h"

namespace pharox {

class FakeUploader : public Uploader {
 public:
  // Returns the upload result and fills the response; called once per upload.
  using Script = std::function<bool(int call, std::string* response)>;
  explicit FakeUploader(Script script) : script_(std::move(script)) {}

  bool Upload(const std::string&,
              uint16_t,
              const std::string& package,
              std::string* response) override {
    int call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      packages_.push_back(package);
      call = static_cast<int>(packages_.size()) - 1;
    }
    return script_(call, response);
  }

  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(packages_.size());
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> packages_;
};

}  // namespace pharox
