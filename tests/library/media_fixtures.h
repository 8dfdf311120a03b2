/*
 * be underlies every builder here: it writes the low bytes of a value big-endian. box prefixes a
 * 32-bit size that counts its own 8-byte header, element prefixes the id and an EBML size, and the
 * mvhd and Info helpers nest these to form the fields the probing reads.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

// Hand-built MP4 boxes and EBML elements for the probing tests.
namespace lirra::testing {

inline std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

inline std::string box(std::string_view type, std::string_view payload) {
  // ftyp's 20-byte payload gives a size field of 28.
  return be(8 + payload.size(), 4) + std::string(type) + std::string(payload);
}

inline std::string mvhd_v0(std::uint32_t timescale, std::uint32_t duration) {
  return box("mvhd", be(0, 4) + be(0, 4) + be(0, 4) + be(timescale, 4) + be(duration, 4) +
                         std::string(80, '\0'));
}

inline std::string mvhd_v1(std::uint32_t timescale, std::uint64_t duration) {
  // Version 1 sits in the top byte of the version-and-flags word and widens the two times and the
  // duration to 8 bytes.
  return box("mvhd", be(1u << 24, 4) + be(0, 8) + be(0, 8) + be(timescale, 4) + be(duration, 8) +
                         std::string(80, '\0'));
}

inline std::string ftyp() {
  return box("ftyp", "isom" + be(512, 4) + "isomiso2mp41");
}

// An EBML size in its shortest form.
inline std::string ebml_size(std::uint64_t size) {
  for (int length = 1; length <= 8; ++length) {
    const std::uint64_t max = (std::uint64_t{1} << (7 * length)) - 1;
    // Strict < keeps the all-ones value, reserved for unknown size, out: 5 gives 0x85, but 127
    // needs two bytes, 0x40 0x7F.
    if (size < max) return be((std::uint64_t{1} << (7 * length)) | size, length);
  }
  return be(0x01FFFFFFFFFFFFFE, 8);
}

inline std::string element(std::uint64_t id, std::string_view payload) {
  // 0xEC needs one byte; 0x1A45DFA3, 29 bits wide, needs four.
  const int id_bytes = (std::bit_width(id) + 7) / 8;
  return be(id, id_bytes) + ebml_size(payload.size()) + std::string(payload);
}

inline constexpr std::string_view UNKNOWN_SIZE = "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";

inline std::string ebml_header() {
  return element(0x1A45DFA3, element(0x4282, "webm") + element(0x4287, be(4, 1)));
}

inline std::string duration8(double value) {
  return element(0x4489, be(std::bit_cast<std::uint64_t>(value), 8));
}
inline std::string duration4(float value) {
  return element(0x4489, be(std::bit_cast<std::uint32_t>(value), 4));
}
inline std::string timecode_scale(std::uint64_t scale) {
  return element(0x2AD7B1, be(scale, 3));
}
inline std::string info(std::string_view children) {
  return element(0x1549A966, children);
}

// A WebM file: header, then a Segment of unknown size holding a Void element and the Info.
inline std::string webm(std::string_view info_children) {
  return ebml_header() + be(0x18538067, 4) + std::string(UNKNOWN_SIZE) +
         element(0xEC, std::string(16, '\0')) + info(info_children) +
         element(0x1654AE6B, std::string(40, 'x'));
}

}  // namespace lirra::testing
