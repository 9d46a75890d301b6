#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build into a sysroot and
# prints the sysroot's path on the last line of standard output.
#
# The libraries are Debian's source packages of the versions the Linux build
# uses (the installed -dev packages), fetched through a private deb-src list
# and apt state of their own (the machine's apt sources are read, never
# changed), and cross-built as static archives with Debian's MinGW-w64
# compilers. The sysroot lives outside the clone, in
#   ${KELP_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/kelpctl}/windows-sysroot-<key>
# where the key covers those versions, the compilers, this script and the
# toolchain file, so a second run with nothing changed reuses it at once.
#
# Environment: JOBS (parallel jobs, default: all cores), KELP_WINDOWS_CACHE.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$script_dir/.." && pwd)
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
cache=${KELP_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelpctl}

say() { echo "windows-sysroot: $*" >&2; }
die() { say "$*"; exit 1; }

# Source package and the -dev package whose installed version it must match.
sources=(
  "openssl libssl-dev"
  "curl libcurl4-openssl-dev"
  "libfyaml libfyaml-dev"
  "re2 libre2-dev"
  "fmtlib libfmt-dev"
  "simdjson libsimdjson-dev"
  "utf8proc libutf8proc-dev"
  "cli11 libcli11-dev"
  "googletest libgtest-dev"
)

for tool in "$triple-gcc-posix" "$triple-g++-posix" cmake ninja make perl python3 pkg-config \
  autoreconf apt-get dpkg-source flock; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-windows-deps.sh"
done

# The installed source version of every library: what the Linux build uses.
declare -A installed
for entry in "${sources[@]}"; do
  read -r src dev <<<"$entry"
  line=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Package} ${source:Version}\n' "$dev" 2>/dev/null |
    awk '$1 == "ii" {print $2, $3; exit}')
  [[ -n $line ]] || die "$dev is not installed: run scripts/install-deps.sh"
  read -r name version <<<"$line"
  [[ $name == "$src" ]] || die "$dev comes from source package $name, expected $src"
  installed[$src]=$version
done

key_input=$(
  for entry in "${sources[@]}"; do read -r src _ <<<"$entry"; echo "$src ${installed[$src]}"; done
  "$triple-g++-posix" --version | head -n 1
  dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev 2>/dev/null || true
  sha256sum <"${BASH_SOURCE[0]}"
  sha256sum <"$toolchain"
)
key=$(sha256sum <<<"$key_input" | cut -c 1-16)
root="$cache/windows-sysroot-$key"

mkdir -p "$cache"
exec 9>"$cache/windows-sysroot.lock"
flock 9

if [[ -f $root/.complete ]]; then
  # The stamp's time says when the sysroot was last used (see the pruning
  # at the end).
  touch "$root/.complete"
  say "reusing $root"
  echo "$root"
  exit 0
fi

# An interrupted run left the libraries it finished (each has a stamp) and
# goes on with the rest.
started=$(date +%s)
work="$cache/windows-sysroot-$key.work"
mkdir -p "$root/logs" "$root/include" "$work/src" "$work/compat/sys"
printf '%s\n' "$key_input" >"$root/key-input.txt"
times="$root/build-times.txt"
touch "$times"
: >"$root/manifest.txt"

# Private apt state: deb-src entries for the Debian archives the machine's
# apt already uses (those whose release says o=Debian), nothing else.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt-cache policy | awk '
  /^ *[0-9]+ [a-z]+:\/\/[^ ]+ [^ ]+\/[^ ]+ [^ ]+ Packages$/ {
    split($3, part, "/"); uri = $2; suite = part[1]; component = part[2]
    getline
    if ($0 ~ /o=Debian,/) print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " uri " " suite " " component
  }' | sort -u >"$apt_dir/sources.list"
[[ -s $apt_dir/sources.list ]] ||
  die "apt knows no Debian archive: run apt-get update once, or check the machine's apt sources"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Dir::State::status=/var/lib/dpkg/status -o Debug::NoLocking=1 -o APT::Sandbox::User=root
)
say "updating the private deb-src lists"
apt-get "${apt_opts[@]}" update -qq >"$root/logs/apt-update.log" 2>&1 ||
  die "apt-get update failed, see $root/logs/apt-update.log"

# The installed version when the archive still has it; an archive drops a
# point release once a newer one is out, and then the newest it has is used
# (written to the manifest and said here).
declare -A chosen
for entry in "${sources[@]}"; do
  read -r src _ <<<"$entry"
  available=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$src" 2>/dev/null | awk '/^Version:/ {print $2}')
  [[ -n $available ]] || die "the archive has no source package $src"
  if grep -qxF "${installed[$src]}" <<<"$available"; then
    chosen[$src]=${installed[$src]}
  else
    newest=""
    while read -r v; do
      if [[ -z $newest ]] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
    done <<<"$available"
    say "warning: the archive no longer has $src ${installed[$src]}; using $newest"
    chosen[$src]=$newest
  fi
  echo "$src ${chosen[$src]} (installed ${installed[$src]})" >>"$root/manifest.txt"
done

# The .dsc file of a source package's chosen version (no epoch in its name).
dsc_file() { echo "$work/src/$1_${chosen[$1]#*:}.dsc"; }

fetch=()
for entry in "${sources[@]}"; do
  read -r src _ <<<"$entry"
  [[ -f $(dsc_file "$src") ]] || fetch+=("$src=${chosen[$src]}")
done
if ((${#fetch[@]})); then
  say "fetching the source packages ${fetch[*]}"
  (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only -qq "${fetch[@]}") \
    >"$root/logs/apt-source.log" 2>&1 || die "apt-get source failed, see $root/logs/apt-source.log"
fi

# Unpacks a fresh tree of a source package, with Debian's patches applied,
# and prints its path.
src_dir() {
  local dir="$work/tree/$1"
  rm -rf "$dir"
  mkdir -p "$work/tree"
  dpkg-source --no-check -q -x "$(dsc_file "$1")" "$dir" >&2
  echo "$dir"
}

# Runs one library's build, logging to logs/<name>.log and recording its time.
timed() {
  local name=$1
  shift
  local t0 t1 rc
  if [[ -f $root/.done-$name ]]; then
    say "$name is already built"
    return 0
  fi
  say "building $name"
  t0=$(date +%s.%N)
  # A subshell of its own, not inside a condition, so that set -e holds in
  # the build functions.
  set +e
  (
    set -e
    "$@"
  ) >"$root/logs/$name.log" 2>&1
  rc=$?
  set -e
  if ((rc != 0)); then
    tail -n 30 "$root/logs/$name.log" >&2
    die "building $name failed, see $root/logs/$name.log"
  fi
  t1=$(date +%s.%N)
  awk -v n="$name" -v v="${chosen[$name]:-}" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "%-10s %-24s %6.1f s\n", n, v, b - a }' >>"$times"
  touch "$root/.done-$name"
}

export CC="$triple-gcc-posix" CXX="$triple-g++-posix" AR="$triple-ar" RANLIB="$triple-ranlib"
export RC="$triple-windres" WINDRES="$triple-windres" STRIP="$triple-strip"
export PKG_CONFIG_LIBDIR="$root/lib/pkgconfig:$root/share/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""

cmake_library() {
  local dir=$1 name=$2
  shift 2
  rm -rf "$work/build-$name"
  cmake -S "$dir" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELP_WINDOWS_SYSROOT="$root" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$work/build-$name" -j "$jobs"
  cmake --install "$work/build-$name"
}

# Unpacks a source package and builds it with CMake.
cmake_source() {
  local name=$1
  shift
  cmake_library "$(src_dir "$name")" "$name" "$@"
}

build_openssl() {
  # Debian's configuration options, as a static library without loadable
  # modules or engines, so nothing is looked up as a DLL at run time.
  local dir
  dir=$(src_dir openssl)
  rm -rf "$work/build-openssl"
  mkdir -p "$work/build-openssl"
  cd "$work/build-openssl"
  perl "$dir/Configure" mingw64 no-shared no-module no-tests \
    no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 enable-cms \
    no-capieng no-rdrand enable-ec_nistp_64_gcc_128 \
    --prefix="$root" --libdir=lib
  make -j "$jobs" build_libs
  make install_dev
}

build_curl() {
  # Debian builds its OpenSSL flavour from the tree without its last two
  # patches (they rename the library for GnuTLS and NSS) and regenerates the
  # build files.
  local dir
  dir=$(src_dir curl)
  cd "$dir"
  local patch
  for patch in $(grep -v '^#' debian/patches/series | grep -E '(90_gnutls|99_nss)\.patch' | tac); do
    patch -R -p1 <"debian/patches/$patch"
  done
  autoreconf -fi
  rm -rf "$work/build-curl"
  mkdir -p "$work/build-curl"
  cd "$work/build-curl"
  "$dir/configure" --host="$triple" --prefix="$root" --disable-shared --enable-static \
    --with-openssl="$root" --without-ca-bundle --without-ca-path \
    --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
    --without-nghttp2 --without-librtmp --without-libssh2 --without-libssh --without-gssapi \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --disable-manual --disable-docs --enable-threaded-resolver
  # CURLSSLOPT_NATIVE_CA with OpenSSL needs the Windows crypto API.
  grep -q '^#define USE_WIN32_CRYPTO 1' lib/curl_config.h ||
    { echo "curl was configured without USE_WIN32_CRYPTO"; return 1; }
  make -j "$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
  rm -f "$root/lib/libcurl.la"
}

# libfyaml expects a few POSIX headers. The parts that use them (mapping a
# file, terminal queries for coloured diagnostics) have fallbacks: mmap that
# fails makes it read the file, a terminal query that fails leaves colours
# off. These stand-ins are seen while libfyaml is compiled, except alloca.h,
# which its public header includes and which goes into the sysroot.
write_fyaml_compat() {
  local c="$work/compat"
  cat >"$root/include/alloca.h" <<'EOF'
#pragma once
#include <malloc.h>
EOF
  cat >"$c/unistd.h" <<'EOF'
#pragma once
#include_next <unistd.h>
#define _SC_PAGESIZE 30
static inline long sysconf(int name) { return name == _SC_PAGESIZE ? 4096 : -1; }
EOF
  cat >"$c/sys/mman.h" <<'EOF'
#pragma once
#include <stddef.h>
#include <sys/types.h>
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_SHARED 1
#define MAP_PRIVATE 2
#define MAP_FAILED ((void *)-1)
static inline void *mmap(void *a, size_t l, int p, int f, int fd, off_t o)
{ (void)a; (void)l; (void)p; (void)f; (void)fd; (void)o; return MAP_FAILED; }
static inline int munmap(void *a, size_t l) { (void)a; (void)l; return -1; }
EOF
  cat >"$c/sys/ioctl.h" <<'EOF'
#pragma once
struct winsize { unsigned short ws_row, ws_col, ws_xpixel, ws_ypixel; };
#define TIOCGWINSZ 0x5413
static inline int ioctl(int fd, unsigned long request, ...) { (void)fd; (void)request; return -1; }
EOF
  cat >"$c/sys/select.h" <<'EOF'
#pragma once
#include <sys/time.h>
typedef struct { int unused; } fd_set;
#define FD_ZERO(s) ((void)(s))
#define FD_SET(fd, s) ((void)(fd), (void)(s))
#define FD_ISSET(fd, s) ((void)(fd), (void)(s), 0)
static inline int select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *t)
{ (void)n; (void)r; (void)w; (void)e; (void)t; return -1; }
EOF
  cat >"$c/termios.h" <<'EOF'
#pragma once
typedef unsigned int tcflag_t;
typedef unsigned char cc_t;
#define NCCS 32
struct termios { tcflag_t c_iflag, c_oflag, c_cflag, c_lflag; cc_t c_cc[NCCS]; };
#define ECHO 8
#define ICANON 2
#define VTIME 5
#define VMIN 6
#define TCSANOW 0
#define TCSAFLUSH 2
static inline int tcgetattr(int fd, struct termios *t) { (void)fd; (void)t; return -1; }
static inline int tcsetattr(int fd, int a, const struct termios *t) { (void)fd; (void)a; (void)t; return -1; }
static inline void cfmakeraw(struct termios *t) { (void)t; }
EOF
}

build_libfyaml() {
  # Only the library: its command-line tool is not needed.
  local dir
  dir=$(src_dir libfyaml)
  write_fyaml_compat
  rm -rf "$work/build-libfyaml"
  mkdir -p "$work/build-libfyaml"
  cd "$work/build-libfyaml"
  "$dir/configure" --host="$triple" --prefix="$root" --disable-shared --enable-static --disable-network \
    CPPFLAGS="-I$work/compat -I$root/include"
  make -j "$jobs" -C src libfyaml.la
  make -C src install-libLTLIBRARIES install-includeHEADERS
  make install-pkgconfigDATA
  rm -f "$root/lib/libfyaml.la"
}

build_re2() {
  # Debian's source leaves out the generated Unicode and Perl tables; they
  # are made from the machine's Unicode data, as Debian's build does.
  local dir
  dir=$(src_dir re2)
  cd "$dir"
  # Debian's python3 has six (python3-six); another python3 on PATH may not.
  local py=/usr/bin/python3
  [[ -x $py ]] || py=python3
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  "$py" re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  "$py" re2/make_unicode_groups.py >re2/unicode_groups.cc
  cmake_library "$dir" re2 -DRE2_BUILD_TESTING=OFF
}

build_utf8proc() {
  local dir
  dir=$(src_dir utf8proc)
  cmake_library "$dir" utf8proc
  # A static library's users must define UTF8PROC_STATIC (else the header
  # declares DLL imports); the .pc file names the define for building the DLL.
  sed -i 's/-DUTF8PROC_EXPORTS/-DUTF8PROC_STATIC/' "$root/lib/pkgconfig/libutf8proc.pc"
}

timed openssl build_openssl
timed curl build_curl
timed libfyaml build_libfyaml
timed re2 build_re2
timed fmtlib cmake_source fmtlib -DFMT_DOC=OFF -DFMT_TEST=OFF
timed simdjson cmake_source simdjson -DSIMDJSON_DEVELOPER_MODE=OFF
timed utf8proc build_utf8proc
timed cli11 cmake_source cli11 -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF
timed googletest cmake_source googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

printf '%-10s %-24s %6d s (%d jobs)\n' "this run" "" "$(($(date +%s) - started))" "$jobs" >>"$times"
rm -rf "$work"
touch "$root/.complete"
# Sysroots of other versions that no build used for 30 days go.
find "$cache" -mindepth 2 -maxdepth 2 -path "$cache/windows-sysroot-*/.complete" -mtime +30 -printf '%h\n' |
  while read -r old; do
    say "removing $old, unused for 30 days"
    rm -rf "$old"
  done
say "built in $(($(date +%s) - started)) s:"
cat "$times" >&2
echo "$root"
