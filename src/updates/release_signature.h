#pragma once

#include <optional>
#include <string>
#include <string_view>

// Ed25519 signatures of releases. The release tool signs the feed and every package with the
// maker's private key; the updater and the apply helper accept only what the public key built
// into the program has signed.
namespace lirra::updates {

// The detached signature beside a feed or a package: "{name}.sig", the base64 text of the
// 64-byte signature.
std::string signature_file_name(std::string_view name);

// What a package's signature covers: its SHA-256, so that a package of any size is checked in
// the one pass that hashes it.
std::string package_statement(std::string_view sha256_hex);

// True when `signature` (a .sig file's text) is a valid signature of `message` by the Ed25519
// key in `public_key_pem`. Anything malformed is false.
bool verify_signature(std::string_view message, std::string_view signature,
                      std::string_view public_key_pem);

// The same with the key built into this program.
bool verify_release_signature(std::string_view message, std::string_view signature);

// The built-in key (PEM), and whether it is a throwaway pair a development build made itself.
std::string_view built_in_release_key();
bool release_key_is_development();

// Signs `message` with the Ed25519 private key in `private_key_pem`; the .sig text. Throws
// lirra::Error when the key does not read as an Ed25519 private key.
std::string sign_release(std::string_view message, std::string_view private_key_pem);

// The 32 raw bytes of the Ed25519 public key in `pem` (a public or a private key); nullopt when
// it is no Ed25519 key.
std::optional<std::string> raw_public_key(std::string_view pem);

}  // namespace lirra::updates
