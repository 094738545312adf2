/*
 * Makes an entry file's name from its number in plain decimal, unpadded: 1 gives TV1.DAT, 12
 * TV12.DAT.
 */
#include "upgrader/data_set.h"

namespace upgrader {
namespace {

constexpr std::string_view EntryPrefix = "TV";
constexpr std::string_view EntrySuffix = ".DAT";

}  // namespace

std::string entryFileName(int entryFileNumber) {
    return std::string(EntryPrefix) + std::to_string(entryFileNumber) + std::string(EntrySuffix);
}

}  // namespace upgrader
