#include "token_cipher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/files.h"

namespace lirra::backend {

namespace {

constexpr unsigned char VERSION = 1;
constexpr int NONCE_BYTES = 12;
constexpr int TAG_BYTES = 16;
// The key file: a marker line, then the key in hex.
constexpr std::string_view KEY_FILE_MARKER = "lirra-backend token key v1\n";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw Error("out of memory for the token cipher");
  return ctx;
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += DIGITS[data[i] >> 4];
    out += DIGITS[data[i] & 15];
  }
  return out;
}

std::optional<std::array<unsigned char, TokenCipher::KEY_BYTES>> parse_key(std::string_view text) {
  if (!text.starts_with(KEY_FILE_MARKER)) return std::nullopt;
  text.remove_prefix(KEY_FILE_MARKER.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != TokenCipher::KEY_BYTES * 2) return std::nullopt;
  std::array<unsigned char, TokenCipher::KEY_BYTES> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

// O_EXCL: two services starting at once never both write a key; the loser reads the winner's.
bool create_key_file(const std::filesystem::path& file) {
  std::array<unsigned char, TokenCipher::KEY_BYTES> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    throw KeyFileError("no secure random source for the token key");
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw KeyFileError("cannot create the token key file " + file.string());
  }
  const std::string text = std::string(KEY_FILE_MARKER) + to_hex(key.data(), key.size()) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    throw KeyFileError("cannot write the token key file " + file.string());
  }
  return true;
}

}  // namespace

TokenCipher TokenCipher::load_or_create(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) create_key_file(file);
  if (::stat(file.c_str(), &info) != 0) {
    throw KeyFileError("cannot read the token key file " + file.string());
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw KeyFileError("the token key file " + file.string() +
                       " must be readable by its owner only (chmod 600)");
  }
  const auto text = read_file(file);
  if (!text) throw KeyFileError("cannot read the token key file " + file.string());
  const auto key = parse_key(*text);
  if (!key) throw KeyFileError("the token key file " + file.string() + " holds no valid key");
  return TokenCipher(*key);
}

std::string TokenCipher::seal(std::string_view plain, std::string_view label) const {
  std::string out(1 + NONCE_BYTES + plain.size() + TAG_BYTES, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  data[0] = VERSION;
  unsigned char* nonce = data + 1;
  unsigned char* cipher_text = nonce + NONCE_BYTES;
  if (RAND_bytes(nonce, NONCE_BYTES) != 1) throw Error("no secure random source for a nonce");
  const auto ctx = new_context();
  int length = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(label),
                        static_cast<int>(label.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipher_text, &length, bytes(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipher_text + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, cipher_text + plain.size()) ==
          1;
  if (!ok) throw Error("token encryption failed");
  return out;
}

std::optional<std::string> TokenCipher::open(std::string_view sealed,
                                             std::string_view label) const {
  if (sealed.size() < 1 + NONCE_BYTES + TAG_BYTES || bytes(sealed)[0] != VERSION) {
    return std::nullopt;
  }
  const unsigned char* nonce = bytes(sealed) + 1;
  const unsigned char* cipher_text = nonce + NONCE_BYTES;
  const std::size_t size = sealed.size() - 1 - NONCE_BYTES - TAG_BYTES;
  std::string plain(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, TAG_BYTES> tag{};
  std::copy_n(cipher_text + size, TAG_BYTES, tag.begin());
  const auto ctx = new_context();
  int length = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(label),
                        static_cast<int>(label.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &length, cipher_text, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + length, &length) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace lirra::backend
