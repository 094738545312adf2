#include "upgrader/data_set.h"

namespace upgrader {
namespace {

constexpr std::string_view EntryPrefix = "TV";
constexpr std::string_view EntrySuffix = ".DAT";
constexpr std::size_t MostDigits = 3;  // 328 files at the most

}  // namespace

std::string entryFileName(int entryFileNumber) {
    return std::string(EntryPrefix) + std::to_string(entryFileNumber) + std::string(EntrySuffix);
}

std::optional<int> entryFileNumber(std::string_view name) {
    if (!name.starts_with(EntryPrefix) || !name.ends_with(EntrySuffix)) return std::nullopt;
    const std::string_view digits =
        name.substr(EntryPrefix.size(), name.size() - EntryPrefix.size() - EntrySuffix.size());
    if (digits.empty() || digits.size() > MostDigits || digits[0] == '0') return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace upgrader
