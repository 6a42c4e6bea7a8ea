// The exported entry of the plugin: one versioned function table.
#include <cerrno>
#include <exception>
#include <new>
#include <string>

#include "src/kits/sevenzip/plugin/create.h"
#include "src/kits/sevenzip/plugin/extract.h"
#include "src/kits/sevenzip/plugin/sz_api.h"

// SZ_EXPORT comes from the build: the one symbol the plugin exports.

struct sz_context {
  // Outcome of the latest call that went through Run; 0 and an empty text after a success.
  int code = 0;
  std::string message;
};

namespace sevenzip::plugin {
namespace {

// Nothing may unwind across the C boundary.
template <typename Fn>
int Run(sz_context* ctx, Fn&& fn) {
  // Without a context there is nowhere to keep a message, so the caller gets the code alone.
  if (!ctx)
    return EINVAL;
  SzError err;
  try {
    err = fn();
  } catch (const std::bad_alloc&) {
    err = SzError::Fail(ENOMEM, "out of memory");
  } catch (const std::exception& e) {
    err = SzError::Fail(-1, e.what());
  } catch (...) {
    err = SzError::Fail(-1, "unexpected failure");
  }
  // Copying the message may itself run out of memory. The code is stored first, so in that case
  // only the text is lost.
  try {
    ctx->code = err.code;
    ctx->message = err.message;
  } catch (...) {
    ctx->message.clear();
  }
  return err.code;
}

sz_context* Open() {
  // The nothrow form gives null instead of an exception that would leave through the C table.
  return new (std::nothrow) sz_context();
}

void Close(sz_context* ctx) {
  // Deleting null does nothing, so closing a null context is harmless.
  delete ctx;
}

int Extract(sz_context* ctx, int format, const char* archive_path, const char* out_dir) {
  // The arguments are checked inside Run so that the refusal is recorded in the context like any
  // other error.
  return Run(ctx, [&] {
    if (!archive_path || !out_dir)
      return SzError::Fail(EINVAL, "invalid arguments");
    return ExtractArchive(format, archive_path, out_dir);
  });
}

int Create(sz_context* ctx,
           int format,
           const char* archive_path,
           const sz_item* items,
           size_t count,
           int level) {
  return Run(ctx, [&] { return CreateArchive(format, archive_path, items, count, level); });
}

int GetUnpackedSize(sz_context* ctx, int format, const char* archive_path, uint64_t* size) {
  return Run(ctx, [&] {
    if (!archive_path || !size)
      return SzError::Fail(EINVAL, "invalid arguments");
    return UnpackedSize(format, archive_path, size);
  });
}

// Bypasses Run, so asking for the outcome does not overwrite it.
int LastErrorCode(const sz_context* ctx) {
  return ctx ? ctx->code : EINVAL;
}

// The text belongs to the context: the pointer holds until the next call through Run or until
// Close.
const char* LastErrorMessage(const sz_context* ctx) {
  return ctx ? ctx->message.c_str() : "";
}

// Filled by position, so the order must follow the members of sz_api; GetUnpackedSize stands last
// because it was appended in version 2.
const sz_api kApi = {
    SZ_ABI_VERSION,    sizeof(sz_api),   &Open, &Close, &Extract, &Create, &LastErrorCode,
    &LastErrorMessage, &GetUnpackedSize,
};

}  // namespace
}  // namespace sevenzip::plugin

// With SZ_ABI_VERSION at 2, versions 1 and 2 get the table, while 0 and 3 get null.
extern "C" SZ_EXPORT const sz_api* sz_get_api(uint32_t abi_version) {
  // The table only grows, so older callers get the same table.
  return abi_version >= 1 && abi_version <= SZ_ABI_VERSION ? &sevenzip::plugin::kApi : nullptr;
}
