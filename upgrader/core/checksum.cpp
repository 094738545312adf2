/*
 * Computes CRC-32C in one of two ways that give the same value, chosen by crc32c from what the
 * processor offers. Each way inverts `previous` on entry and the result on exit, so the entry
 * undoes the exit of the call before and pieces chain into the checksum of the whole. Each takes
 * eight bytes a step and then the rest singly: 20 bytes are two steps and four single bytes.
 */
#include "upgrader/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace upgrader {
namespace {

// Bit-reversed, because the table code shifts right and takes the lowest bit first, as the
// processor's instruction does.
constexpr std::uint32_t Crc32cPolynomial = 0x82F63B78u;

}  // namespace

#if defined(__x86_64__)
// The attribute allows SSE 4.2 in this function alone; calling it on a processor without that
// stops the program, so crc32c asks first.
__attribute__((target("sse4.2"))) std::uint32_t crc32cByInstruction(std::string_view bytes,
                                                                    std::uint32_t previous) {
    std::uint64_t crc = previous ^ 0xFFFFFFFFu;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        // Copied, since the bytes need not lie on an 8-byte boundary.
        std::memcpy(&word, bytes.data() + at, 8);
        crc = _mm_crc32_u64(crc, word);
    }
    auto narrow = static_cast<std::uint32_t>(crc);
    for (; at < bytes.size(); ++at)
        narrow = _mm_crc32_u8(narrow, static_cast<std::uint8_t>(bytes[at]));
    return narrow ^ 0xFFFFFFFFu;
}
#endif

std::uint32_t crc32cByTables(std::string_view bytes, std::uint32_t previous) {
    // Built once, at the first call. tables[k][n] is what byte n contributes after k more zero
    // bytes have followed it.
    static const auto tables = [] {
        std::array<std::array<std::uint32_t, 256>, 8> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? Crc32cPolynomial ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (std::size_t k = 1; k < 8; ++k) {
            for (std::size_t n = 0; n < 256; ++n) {
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
            }
        }
        return t;
    }();
    auto byte = [&](std::size_t at) -> std::uint32_t {
        // Through an unsigned type: a negative char would spread its sign over the upper 24 bits.
        return static_cast<std::uint8_t>(bytes[at]);
    };
    std::uint32_t crc = previous ^ 0xFFFFFFFFu;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        // The running value is folded into the first four bytes. The first of the eight has seven
        // bytes after it, hence table 7; the last has none, hence table 0.
        const std::uint32_t low =
            crc ^ (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][byte(at + 4)] ^ tables[2][byte(at + 5)] ^
              tables[1][byte(at + 6)] ^ tables[0][byte(at + 7)];
    }
    for (; at < bytes.size(); ++at) crc = tables[0][(crc ^ byte(at)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous) {
#if defined(__x86_64__)
    static const bool instruction = __builtin_cpu_supports("sse4.2");
    if (instruction) return crc32cByInstruction(bytes, previous);
#endif
    return crc32cByTables(bytes, previous);
}

}  // namespace upgrader
