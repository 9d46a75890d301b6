/*
 * Decodes padded Base64 strictly, reporting the offset of the offending byte. Characters are
 * looked up in a table built at compile time and gathered six bits at a time; four of them give
 * three bytes, and padding closes a shorter last group and ends the decoding.
 */
#include "pkg/cmd/cluster/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace kelp::cmd::cluster {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  // -1 marks bytes outside the alphabet; zero cannot, being the value of 'A'.
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}
constexpr std::array<int, 256> kDecode = MakeDecodeTable();

std::unexpected<Error> Illegal(std::size_t offset) {
  return MakeError(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

Expected<std::string> Base64Decode(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;     // number of 6-bit groups collected in the current quantum
  int padding = 0;  // "=" seen in the current quantum
  std::size_t lastQuantumStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') continue;
    if (bits == 0 && padding == 0) lastQuantumStart = i;
    if (c == '=') {
      // Padding only completes a quantum of two or three characters.
      if (bits < 2) return Illegal(i);
      ++padding;
      if (bits + padding > 4) return Illegal(i);
      if (bits + padding == 4) {
        if (bits == 2) {
          // Two characters carry 12 bits, of which the top 8 are the byte: "TQ==" gives 19 * 64 +
          // 16 = 1232, and 1232 >> 4 = 77, 'M'.
          out.push_back(static_cast<char>((value >> 4) & 0xFF));
        } else {
          out.push_back(static_cast<char>((value >> 10) & 0xFF));
          out.push_back(static_cast<char>((value >> 2) & 0xFF));
        }
        // Nothing but line breaks may follow the padding.
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\n' && text[j] != '\r') return Illegal(j);
        }
        return out;
      }
      continue;
    }
    if (padding > 0) return Illegal(i);
    const int d = kDecode[static_cast<unsigned char>(c)];
    if (d < 0) return Illegal(i);
    value = (value << 6) | static_cast<unsigned>(d);
    if (++bits == 4) {
      out.push_back(static_cast<char>((value >> 16) & 0xFF));
      out.push_back(static_cast<char>((value >> 8) & 0xFF));
      out.push_back(static_cast<char>(value & 0xFF));
      value = 0;
      bits = 0;
    }
  }
  // Input that ends inside a group is reported at the group's first character: "TWFuTQ" fails at
  // byte 4.
  if (bits != 0 || padding != 0) return Illegal(lastQuantumStart);
  return out;
}

}  // namespace kelp::cmd::cluster
