// The journal's checksum: both ways of computing it give CRC-32C.
#include "upgrader/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/upgrader/journal_reader.h"

namespace {

// Holds the upgrader's checksum functions to the published check value and to the journal reader's
// own calculation, over random bytes of several lengths from a fixed seed.
TEST(Checksum, IsCrc32cAnyWayItIsComputed) {
    EXPECT_EQ(upgrader::crc32cByTables("123456789"), 0xE3069283u);  // the check value of CRC-32C
    EXPECT_EQ(upgrader::crc32cByTables(""), 0u);
    std::mt19937 random(7);
    // Lengths around 8 catch slips between whole eight-byte steps and a remainder: 21003 is 2625
    // eights and 3 over.
    for (std::size_t length : {1u, 7u, 8u, 9u, 63u, 4096u, 21003u}) {
        std::string bytes(length, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        const std::uint32_t expected = journal_reader::crc32c(bytes);
        EXPECT_EQ(upgrader::crc32cByTables(bytes), expected) << length;
        EXPECT_EQ(upgrader::crc32c(bytes), expected) << length;
#if defined(__x86_64__)
        if (__builtin_cpu_supports("sse4.2")) {
            EXPECT_EQ(upgrader::crc32cByInstruction(bytes), expected) << length;
        }
#endif
    }
}

}  // namespace
