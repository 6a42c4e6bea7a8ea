/* C interface of the 7za plugin ("7za.dll"). The kit loads the plugin at run time and asks for
 * this table with sz_get_api(SZ_ABI_VERSION); nothing else is exported. Append new members at the
 * end only and bump SZ_ABI_VERSION; callers check struct_size before using a newer member.
 *
 * Strings are UTF-8 host paths. Every call that can fail returns 0 on success and the error code
 * otherwise (an errno value, or -1 when no better code exists); the context then holds the code
 * and a message until its next call. A context is used by one thread at a time; separate
 * contexts may be used concurrently. */
#ifndef NIMBREL_KITS_SEVENZIP_PLUGIN_SZ_API_H_
#define NIMBREL_KITS_SEVENZIP_PLUGIN_SZ_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZ_ABI_VERSION 2u
#define SZ_GET_API_SYMBOL "sz_get_api"

/* Archive formats. */
#define SZ_FORMAT_7Z 1

typedef struct sz_context sz_context;

/* One entry of an archive to create. source_path is read with lstat: a regular file is stored
 * with its data, a directory as an (empty) folder entry, a symbolic link as a link. archive_name
 * is the relative name inside the archive, '/'-separated. */
typedef struct sz_item {
  const char* source_path;
  const char* archive_name;
} sz_item;

typedef struct sz_api {
  uint32_t abi_version;
  uint32_t struct_size;
  /* Returns a new context, or NULL when out of memory. */
  sz_context* (*open)(void);
  void (*close)(sz_context* ctx);
  /* Extracts every entry of the archive into out_dir (created when missing). Entries that would
   * land outside out_dir (absolute names, "..", links leaving the folder, writes through a link)
   * and special files (devices, FIFOs, sockets, hard links) fail the whole extraction before
   * anything is written. Modes keep only the permission bits (never setuid, setgid or sticky).
   * A failed extraction removes the files and folders it created. */
  int (*extract)(sz_context* ctx, int format, const char* archive_path, const char* out_dir);
  /* Writes a new archive (replacing any file at archive_path); level 0..9, or -1 for the
   * default. A failed call leaves no archive behind. */
  int (*create)(sz_context* ctx,
                int format,
                const char* archive_path,
                const sz_item* items,
                size_t count,
                int level);
  int (*last_error_code)(const sz_context* ctx);
  const char* (*last_error_message)(const sz_context* ctx);
  /* Since version 2: the sum of the sizes that the archive's files declare, read from its
   * headers without unpacking. */
  int (*unpacked_size)(sz_context* ctx, int format, const char* archive_path, uint64_t* size);
} sz_api;

/* Returns the table when the plugin speaks abi_version, else NULL. */
const sz_api* sz_get_api(uint32_t abi_version);
typedef const sz_api* (*sz_get_api_fn)(uint32_t abi_version);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* NIMBREL_KITS_SEVENZIP_PLUGIN_SZ_API_H_ */
