#!/usr/bin/env bash
# Builds the Windows build's third-party libraries from Debian's own source packages with the
# mingw-w64 cross compiler: liblzma (xz-utils), libarchive, OpenSSL (libcrypto, libssl), libcurl
# (over that OpenSSL), SQLite and SQLiteCpp, libzip and pugixml (the UI kit's skins), all static, no programs, docs or tests of theirs. zlib
# is Debian's static libz-mingw-w64-dev; fmt and nlohmann-json are Debian's headers, copied in.
#
# The result goes to a cache folder named after the source package versions (and this script),
# so a machine builds it once; a later run only prints the folder. Prints the folder on its last
# line; CMake takes it as NIMBREL_WIN_LIBS.
#
# apt reads a deb-src list made from the machine's own Debian entries, kept with its indexes in the
# cache (the system's apt configuration is not touched). JOBS (default 2) parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
SCRIPT="$PWD/scripts/build-windows-libs.sh"
. "$PWD/scripts/lib/debian-sources.sh"
JOBS=${JOBS:-2}
TRIPLE=x86_64-w64-mingw32
CACHE_ROOT=${NIMBREL_WIN_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nimbrel-win-libs}
# Source packages, in build order.
PACKAGES=(xz-utils libarchive openssl curl sqlite3 sqlitecpp libzip pugixml)

log() { echo "== windows libraries: $*" >&2; }

mkdir -p "$CACHE_ROOT/apt/lists/partial"
APT_DIR="$CACHE_ROOT/apt"
SOURCES="$APT_DIR/deb-src.sources"
write_deb_src_list "$SOURCES"
if ! grep -q "deb-src" "$SOURCES"; then
  log "no Debian apt entry found to derive a deb-src entry from" && exit 1
fi
APT=(-o Dir::Etc::SourceList="$SOURCES" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache"
  -o APT::Sandbox::User=root -q)

# The source indexes, refreshed once a day; offline, the last ones serve.
if [ -z "$(find "$APT_DIR/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
  apt-get "${APT[@]}" update >"$APT_DIR/update.log" 2>&1 || log "apt-get update failed, old indexes kept"
fi

# Every version each package has in the indexes, newest first.
versions_of() {
  apt-cache "${APT[@]}" showsrc "$1" 2>/dev/null | awk -v p="$1" '
    /^Package:/ { ok = ($2 == p) } ok && /^Version:/ { print $2 }' |
    sort -u | sort -r -V
}
declare -A CANDIDATES
index_text=""
for pkg in "${PACKAGES[@]}"; do
  CANDIDATES[$pkg]="$(versions_of "$pkg" | tr '\n' ' ')"
  if [ -z "${CANDIDATES[$pkg]// /}" ]; then
    log "no source package $pkg in the indexes" && exit 1
  fi
  index_text+="$pkg ${CANDIDATES[$pkg]}"$'\n'
done
toolchain="$($TRIPLE-gcc-posix --version | head -1) $($TRIPLE-g++-posix --version | head -1)
$(dpkg-query -W -f='${Package} ${Version}\n' libz-mingw-w64-dev libfmt-dev nlohmann-json3-dev 2>/dev/null)"
script_hash=$(sha256sum "$SCRIPT" | cut -c1-16)
# What the indexes offer (with toolchain and script) names the build that came out of them: a
# warm machine finds it without fetching anything.
index_key=$(printf '%s\n%s\n%s\n' "$index_text" "$toolchain" "$script_hash" | sha256sum | cut -c1-16)
mkdir -p "$CACHE_ROOT/by-index"
if [ -L "$CACHE_ROOT/by-index/$index_key" ] && [ -f "$CACHE_ROOT/by-index/$index_key/.complete" ]; then
  readlink -f "$CACHE_ROOT/by-index/$index_key"
  exit 0
fi

start=$(date +%s)
WORK="$CACHE_ROOT/work.$$"
rm -rf "$WORK"
mkdir -p "$WORK/src"
PREFIX=""
# A build that stops half-way leaves neither its sources nor a half-filled folder behind.
cleanup() {
  rm -rf "$WORK"
  if [ -n "$PREFIX" ] && [ ! -f "$PREFIX/.complete" ]; then rm -rf "$PREFIX"; fi
}
trap cleanup EXIT

# Fetches the newest version whose files the mirror serves (an index can name a version whose
# files are not there yet).
declare -A VERSION
for pkg in "${PACKAGES[@]}"; do
  for v in ${CANDIDATES[$pkg]}; do
    if (cd "$WORK/src" && apt-get "${APT[@]}" source "$pkg=$v" >"$WORK/fetch-$pkg.log" 2>&1); then
      VERSION[$pkg]=$v
      break
    fi
    log "$pkg $v could not be fetched, trying an older version"
    rm -rf "$WORK/src/${pkg}"[-_]*
  done
  if [ -z "${VERSION[$pkg]:-}" ]; then
    cat "$WORK/fetch-$pkg.log" >&2
    log "no version of $pkg could be fetched" && exit 1
  fi
done
key_text="$toolchain"$'\n'"$script_hash"
for pkg in "${PACKAGES[@]}"; do key_text+=$'\n'"$pkg=${VERSION[$pkg]}"; done
key=$(printf '%s\n' "$key_text" | sha256sum | cut -c1-16)
PREFIX="$CACHE_ROOT/$key"
if [ -f "$PREFIX/.complete" ]; then
  ln -sfn "../$key" "$CACHE_ROOT/by-index/$index_key"
  echo "$PREFIX"
  exit 0
fi
log "building into $PREFIX"
rm -rf "$PREFIX"
mkdir -p "$PREFIX/include" "$PREFIX/lib"

srcdir() { find "$WORK/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1; }
export CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib
export CFLAGS="-O2" CXXFLAGS="-O2"
TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
# zlib's static library: its import library would make every user call zlib through a DLL.
ZLIB_STATIC=(-DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include -DZLIB_LIBRARY=/usr/$TRIPLE/lib/libz.a)
cmake_lib() {  # SOURCE BUILD [cmake options...]
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DNIMBREL_WIN_LIBS="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; return 1; }
}
step() { log "$1 ($(($(date +%s) - start)) s)"; }

step "liblzma ${VERSION[xz-utils]}"
src=$(srcdir xz-utils)
(cd "$src" && ./configure --host=$TRIPLE --prefix="$PREFIX" --enable-static --disable-shared \
  --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
  --disable-scripts --disable-doc --disable-nls >"$WORK/xz.configure.log" 2>&1 &&
  make -C src/liblzma -j"$JOBS" install >"$WORK/xz.make.log" 2>&1) ||
  { tail -40 "$WORK"/xz.*.log >&2; exit 1; }

step "libarchive ${VERSION[libarchive]}"
src=$(srcdir libarchive)
cmake_lib "$src" "$WORK/libarchive" -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF \
  -DENABLE_LZMA=ON -DENABLE_ZLIB=ON -DENABLE_CNG=ON -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
  -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF \
  -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE "${ZLIB_STATIC[@]}"
cmake --build "$WORK/libarchive" --target archive_static -j"$JOBS" >"$WORK/libarchive.build.log" 2>&1 ||
  { tail -40 "$WORK/libarchive.build.log" >&2; exit 1; }
cp "$WORK/libarchive/libarchive/libarchive_static.a" "$PREFIX/lib/libarchive.a"
cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$PREFIX/include/"

step "OpenSSL ${VERSION[openssl]}"
src=$(srcdir openssl)
# libcrypto for the report transport's RSA, libssl for curl; nothing loads engines or providers
# from disk.
(cd "$src" && ./Configure mingw64 --cross-compile-prefix= --prefix="$PREFIX" --libdir=lib \
  no-shared no-module no-dso no-engine no-tests no-legacy no-ui-console no-autoload-config >"$WORK/openssl.configure.log" 2>&1 &&
  make -j"$JOBS" build_generated >"$WORK/openssl.make.log" 2>&1 &&
  make -j"$JOBS" libcrypto.a libssl.a >>"$WORK/openssl.make.log" 2>&1) ||
  { tail -40 "$WORK"/openssl.*.log >&2; exit 1; }
cp "$src/libcrypto.a" "$src/libssl.a" "$PREFIX/lib/"
mkdir -p "$PREFIX/include/openssl"
cp "$src"/include/openssl/*.h "$PREFIX/include/openssl/"

step "libcurl ${VERSION[curl]}"
src=$(srcdir curl)
# Only HTTP(S), over OpenSSL: Wine's Schannel cannot verify against a CA of our own, and OpenSSL
# verifies the same way on both builds. No CA bundle path of the build machine compiled in: the
# client hands over the system's roots and the deployment's CA itself.
cmake_lib "$src" "$WORK/curl" -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=ON -DHTTP_ONLY=ON \
  -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON "${ZLIB_STATIC[@]}" \
  -DBUILD_CURL_EXE=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
  -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF
cmake --build "$WORK/curl" -j"$JOBS" >"$WORK/curl.build.log" 2>&1 &&
  cmake --install "$WORK/curl" >>"$WORK/curl.build.log" 2>&1 ||
  { tail -40 "$WORK/curl.build.log" >&2; exit 1; }

step "sqlite ${VERSION[sqlite3]}"
src=$(srcdir sqlite3)
# The amalgamation is generated by the source tree's own tools, built for this machine.
mkdir -p "$WORK/sqlite-host"
(cd "$WORK/sqlite-host" && env -u CC -u CXX -u AR -u RANLIB -u CFLAGS -u CXXFLAGS \
  "$src/configure" --disable-tcl >"$WORK/sqlite.configure.log" 2>&1 &&
  make sqlite3.c >"$WORK/sqlite.make.log" 2>&1) ||
  { tail -40 "$WORK"/sqlite.*.log >&2; exit 1; }
# Debian's compile options, less extension loading (nothing loads one here).
SQLITE_FLAGS=(-DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
  -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
  -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_OMIT_LOAD_EXTENSION)
$CC -O2 "${SQLITE_FLAGS[@]}" -c "$WORK/sqlite-host/sqlite3.c" -o "$WORK/sqlite3.o"
$AR rcs "$PREFIX/lib/libsqlite3.a" "$WORK/sqlite3.o"
cp "$WORK/sqlite-host/sqlite3.h" "$src/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null ||
  cp "$WORK/sqlite-host/sqlite3.h" "$PREFIX/include/"

step "SQLiteCpp ${VERSION[sqlitecpp]}"
src=$(srcdir sqlitecpp)
cmake_lib "$src" "$WORK/sqlitecpp" -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_RUN_CPPLINT=OFF \
  -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF \
  -DSQLITE_OMIT_LOAD_EXTENSION=ON \
  -DSQLite3_INCLUDE_DIR="$PREFIX/include" -DSQLite3_LIBRARY="$PREFIX/lib/libsqlite3.a"
cmake --build "$WORK/sqlitecpp" -j"$JOBS" >"$WORK/sqlitecpp.build.log" 2>&1 &&
  cmake --install "$WORK/sqlitecpp" >>"$WORK/sqlitecpp.build.log" 2>&1 ||
  { tail -40 "$WORK/sqlitecpp.build.log" >&2; exit 1; }

step "libzip ${VERSION[libzip]}"
src=$(srcdir libzip)
# Skins are plain deflate ZIPs: no encryption backends, no other codecs.
cmake_lib "$src" "$WORK/libzip" "${ZLIB_STATIC[@]}" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
  -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_OSSFUZZ=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
cmake --build "$WORK/libzip" -j"$JOBS" >"$WORK/libzip.build.log" 2>&1 &&
  cmake --install "$WORK/libzip" >>"$WORK/libzip.build.log" 2>&1 ||
  { tail -40 "$WORK/libzip.build.log" >&2; exit 1; }

step "pugixml ${VERSION[pugixml]}"
src=$(srcdir pugixml)
cmake_lib "$src" "$WORK/pugixml" -DPUGIXML_BUILD_TESTS=OFF
cmake --build "$WORK/pugixml" -j"$JOBS" >"$WORK/pugixml.build.log" 2>&1 &&
  cmake --install "$WORK/pugixml" >>"$WORK/pugixml.build.log" 2>&1 ||
  { tail -40 "$WORK/pugixml.build.log" >&2; exit 1; }

step "headers of fmt and nlohmann-json"
cp -r /usr/include/fmt /usr/include/nlohmann "$PREFIX/include/"

printf '%s\n' "$key_text" >"$PREFIX/versions.txt"
echo "$(($(date +%s) - start))" >"$PREFIX/build-seconds.txt"
touch "$PREFIX/.complete"
ln -sfn "../$key" "$CACHE_ROOT/by-index/$index_key"
step "done"
echo "$PREFIX"
