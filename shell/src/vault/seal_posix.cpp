// Sealing to the OS user on POSIX: a per-user random master key kept outside Kestrow's home
// (as the OS keeps its own per-user keys), and XChaCha20-Poly1305 bound to the user id.
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fd_posix.h"
#include "platform/files.h"
#include "vault/seal.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

constexpr unsigned char kFormatVersion = 1;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kKeyBytes == 32 && kNonceBytes == 24);

bool sodium_ready() {
  // A function-local static runs the initialisation exactly once, even with many threads.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Key bytes for the length of one call, in a guarded, locked libsodium area. The area is
// allocated once per thread (its map and protect calls would otherwise dominate a seal); the
// key itself is in it only while one call runs and is wiped on the way out.
class SecretKey {
 public:
  SecretKey() : bytes_(area()) {}
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() {
    if (bytes_ != nullptr) ::sodium_memzero(bytes_, kKeyBytes);
  }
  // Null when libsodium could not allocate the area; the call then fails.
  unsigned char* data() { return bytes_; }

 private:
  static unsigned char* area() {
    struct Area {
      unsigned char* bytes = static_cast<unsigned char*>(::sodium_malloc(kKeyBytes));
      ~Area() { ::sodium_free(bytes); }
    };
    thread_local Area area;
    return area.bytes;
  }

  unsigned char* bytes_;
};

std::optional<fs::path> user_home() {
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return fs::path(pw.pw_dir);
}

std::optional<fs::path> key_dir() {
  fs::path data;
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    data = *xdg;
  } else if (auto home = user_home()) {
    data = *home / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return data / "kestrow-vault";
}

bool read_exact(int fd, unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exact(int fd, const unsigned char* in, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a fresh key to a private temporary file and links it into place: link never replaces
// an existing file, so two processes starting at once end up using the same key.
// Uses the caller's key area for the new bytes; the caller reads the key back from the file.
void create_key(const fs::path& dir, const fs::path& file, SecretKey& key) {
  if (!create_dirs(dir)) return;
  unsigned char suffix[8];
  ::randombytes_buf(suffix, sizeof suffix);
  std::string tmp_name = "master.key.tmp-" + std::to_string(::getpid()) + "-";
  for (unsigned char b : suffix) tmp_name += "0123456789abcdef"[b & 0x0f];
  const fs::path tmp = dir / tmp_name;

  ::randombytes_buf(key.data(), kKeyBytes);
  bool written = false;
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return;
    written = write_exact(fd.get(), key.data(), kKeyBytes) && ::fsync(fd.get()) == 0;
  }
  // A failed link means another process put its key in place first: that one is used.
  if (written && ::link(tmp.c_str(), file.c_str()) != 0) written = false;
  ::unlink(tmp.c_str());
  if (written) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
  }
}

// Opens the key only when it is a regular file of ours, private to us, and exactly key-sized;
// never through a link, and never waiting on a pipe planted in its place.
bool load_key(SecretKey& key, uid_t uid, bool create_missing) {
  if (key.data() == nullptr) return false;
  const auto dir = key_dir();
  if (!dir) return false;
  const fs::path file = *dir / "master.key";
  int raw = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0 && errno == ENOENT && create_missing) {
    create_key(*dir, file, key);
    raw = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  Fd fd(raw);
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeyBytes)) {
    return false;
  }
  return read_exact(fd.get(), key.data(), kKeyBytes);
}

// The format version and the user's numeric id, so a blob only opens for the user it was made by.
std::string associated_data(uid_t uid) {
  const std::uint64_t id = uid;
  std::string ad(1, static_cast<char>(kFormatVersion));
  for (int i = 0; i < 8; ++i) ad += static_cast<char>((id >> (8 * i)) & 0xff);
  return ad;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> seal(std::string_view plain) {
  if (!sodium_ready()) return std::nullopt;
  if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kTagBytes) {
    return std::nullopt;
  }
  const uid_t uid = ::geteuid();
  SecretKey key;
  if (!load_key(key, uid, /*create_missing=*/true)) return std::nullopt;

  const std::string ad = associated_data(uid);
  std::string blob(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kFormatVersion;
  ::randombytes_buf(out + 1, kNonceBytes);
  unsigned long long written = 0;
  if (::crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + kNonceBytes, &written, bytes(plain),
                                                   plain.size(), bytes(ad), ad.size(), nullptr,
                                                   out + 1, key.data()) != 0) {
    return std::nullopt;
  }
  blob.resize(1 + kNonceBytes + written);
  return blob;
}

std::optional<std::string> unseal(std::string_view blob) {
  if (!sodium_ready()) return std::nullopt;
  if (blob.size() < 1 + kNonceBytes + kTagBytes) return std::nullopt;
  if (static_cast<unsigned char>(blob[0]) != kFormatVersion) return std::nullopt;
  const uid_t uid = ::geteuid();
  SecretKey key;
  if (!load_key(key, uid, /*create_missing=*/false)) return std::nullopt;

  const std::string ad = associated_data(uid);
  const std::string_view cipher = blob.substr(1 + kNonceBytes);
  std::string plain(cipher.size() - kTagBytes, '\0');
  unsigned long long written = 0;
  if (::crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr, bytes(cipher),
          cipher.size(), bytes(ad), ad.size(), bytes(blob) + 1, key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(written);
  return plain;
}

}  // namespace kestrow
