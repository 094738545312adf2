// The journal's checksum, CRC-32C (Castagnoli). It checks a megabyte a batch,
// and a byte a step would cost more than the batch's writes: the processor's
// own instruction where it has one, else eight bytes a step from tables
// ("slicing by 8"). Both give the same value.
#pragma once

#include <cstdint>
#include <string_view>

namespace upgrader {

// `previous` is the checksum of the bytes before these: the checksum of a text
// taken in pieces is that of the whole.
std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous = 0);
std::uint32_t crc32cByTables(std::string_view bytes, std::uint32_t previous = 0);
#if defined(__x86_64__)
// Where the processor has SSE 4.2.
std::uint32_t crc32cByInstruction(std::string_view bytes, std::uint32_t previous = 0);
#endif

}  // namespace upgrader
