// The byte layouts of the data files of both releases: each a record length and
// the widths of its fields, laid over the record from byte 0 in this order.
#pragma once

#include <array>
#include <numeric>
#include <span>

namespace upgrade {

struct RecordShape {
    int length;
    std::span<const int> fieldWidths;
};

namespace detail {
// entryTotal (2 bytes and 2 unused), then two texts carried into release 2.0.
inline constexpr std::array<int, 3> TotalsFields = {4, 10, 1};
// The same three fields, then the foreground, background and border colours.
inline constexpr std::array<int, 6> TotalsColorsFields = {4, 10, 1, 2, 2, 2};
// Eleven text fields; release 2.0 widens field 7 from 4 to 8 bytes.
inline constexpr std::array<int, 11> EntryFields152 = {30, 30, 2, 2, 25, 25, 4, 5, 4, 1, 78};
inline constexpr std::array<int, 11> EntryFields20 = {30, 30, 2, 2, 25, 25, 8, 5, 4, 1, 78};

template <std::size_t N>
constexpr int sum(const std::array<int, N>& widths) {
    return std::accumulate(widths.begin(), widths.end(), 0);
}
static_assert(sum(TotalsFields) == 15 && sum(TotalsColorsFields) == 21);
static_assert(sum(EntryFields152) == 206 && sum(EntryFields20) == 210);
}  // namespace detail

// "TVTOTDAT.DAT", release 1.52.
inline constexpr RecordShape TotalsRecord{15, detail::TotalsFields};
// "TVTOTCLR.DAT", release 2.0.
inline constexpr RecordShape TotalsColorsRecord{21, detail::TotalsColorsFields};
// The numbered entry files TV1.DAT, TV2.DAT, ... in each release.
inline constexpr RecordShape EntryRecord152{206, detail::EntryFields152};
inline constexpr RecordShape EntryRecord20{210, detail::EntryFields20};

inline constexpr int EntryFieldCount = 11;
inline constexpr int ReformattedField = 7;

}  // namespace upgrade
