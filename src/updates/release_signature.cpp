#include "updates/release_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/error.h"
#include "base/text.h"
#include "updates/release_key.h"

namespace lirra::updates {

namespace {

constexpr size_t SIGNATURE_BYTES = 64;
constexpr size_t PUBLIC_KEY_BYTES = 32;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Bio memory_bio(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
}

Key ed25519_only(EVP_PKEY* key) {
  // A failed read leaves its reasons in this thread's OpenSSL error queue, where a later TLS
  // call of curl's would find them.
  if (!key) ERR_clear_error();
  Key owned(key, &EVP_PKEY_free);
  if (owned && EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_ED25519) owned.reset();
  return owned;
}

Key read_public(std::string_view pem) {
  const Bio bio = memory_bio(pem);
  return ed25519_only(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key read_private(std::string_view pem) {
  const Bio bio = memory_bio(pem);
  return ed25519_only(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Exactly SIGNATURE_BYTES from their base64 text; nullopt for anything else.
std::optional<std::string> signature_bytes(std::string_view text) {
  const std::string clean = trim(text);
  if (clean.size() != 4 * ((SIGNATURE_BYTES + 2) / 3)) return std::nullopt;
  std::string out(clean.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  // The decoder counts padding as zero bytes: 64 bytes come back as 66 with "==".
  if (n != static_cast<int>(SIGNATURE_BYTES + 2) || !clean.ends_with("==")) return std::nullopt;
  out.resize(SIGNATURE_BYTES);
  return out;
}

}  // namespace

std::string signature_file_name(std::string_view name) {
  return std::string(name) + ".sig";
}

std::string package_statement(std::string_view sha256_hex) {
  return "lirra-package-sha256:" + std::string(sha256_hex);
}

bool verify_signature(std::string_view message, std::string_view signature,
                      std::string_view public_key_pem) {
  const auto sig = signature_bytes(signature);
  const Key key = read_public(public_key_pem);
  if (!sig || !key) return false;
  const DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                          sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool verify_release_signature(std::string_view message, std::string_view signature) {
  return verify_signature(message, signature, built_in_release_key());
}

std::string_view built_in_release_key() {
  return BUILT_IN_RELEASE_KEY;
}

bool release_key_is_development() {
  return RELEASE_KEY_IS_DEVELOPMENT;
}

std::string sign_release(std::string_view message, std::string_view private_key_pem) {
  const Key key = read_private(private_key_pem);
  if (!key) throw Error("The signing key is no Ed25519 private key in PEM.");
  const DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(SIGNATURE_BYTES, '\0');
  size_t length = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != SIGNATURE_BYTES) {
    throw Error("Signing failed.");
  }
  return base64(sig) + "\n";
}

std::optional<std::string> raw_public_key(std::string_view pem) {
  Key key = read_public(pem);
  if (!key) key = read_private(pem);
  if (!key) return std::nullopt;
  std::string raw(PUBLIC_KEY_BYTES, '\0');
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                  &length) != 1 ||
      length != PUBLIC_KEY_BYTES) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace lirra::updates
