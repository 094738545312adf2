// The data set of both releases, in one place: the files' names, and the byte
// layout of each kind of record, its fields laid over the record from byte 0 in
// order. Everything else derives names and offsets from here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace upgrader {

inline constexpr std::string_view TotalsFileName = "TVTOTDAT.DAT";        // release 1.52, read
inline constexpr std::string_view TotalsColorsFileName = "TVTOTCLR.DAT";  // release 2.0, written
inline constexpr std::string_view JournalFileName = "TVUPGRAD.JNL";  // this tool's, while it runs
// The journal while it is made, until its record of the run is on the disk.
inline constexpr std::string_view NewJournalFileName = "TVUPGRAD.NEW";
// What the last run that finished left, and when (the journal becomes it).
inline constexpr std::string_view RunRecordFileName = "TVUPGRAD.RUN";

// "TV", the number's digits (no sign, no leading zero), ".DAT".
std::string entryFileName(int entryFileNumber);

struct Field {
    std::size_t offset;
    std::size_t width;
};

struct RecordShape {
    std::size_t length;
    std::span<const Field> fields;
    constexpr const Field& field(int number) const {
        return fields[static_cast<std::size_t>(number - 1)];
    }
};

namespace detail {
template <std::size_t N>
constexpr std::array<Field, N> layout(const std::array<std::size_t, N>& widths) {
    std::array<Field, N> fields{};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < N; ++i) {
        fields[i] = {offset, widths[i]};
        offset += widths[i];
    }
    return fields;
}
template <std::size_t N>
constexpr std::size_t length(const std::array<Field, N>& fields) {
    return fields[N - 1].offset + fields[N - 1].width;
}

// entryTotal (2 bytes and 2 unused), then two texts carried into release 2.0.
inline constexpr auto TotalsFields = layout<3>({4, 10, 1});
// The same three fields, then the foreground, background and border colours.
inline constexpr auto TotalsColorsFields = layout<6>({4, 10, 1, 2, 2, 2});
// Eleven text fields; release 2.0 widens field 7 from 4 to 8 bytes.
inline constexpr auto EntryFields152 = layout<11>({30, 30, 2, 2, 25, 25, 4, 5, 4, 1, 78});
inline constexpr auto EntryFields20 = layout<11>({30, 30, 2, 2, 25, 25, 8, 5, 4, 1, 78});
}  // namespace detail

// "TVTOTDAT.DAT", release 1.52.
inline constexpr RecordShape TotalsRecord{detail::length(detail::TotalsFields),
                                          detail::TotalsFields};
// "TVTOTCLR.DAT", release 2.0.
inline constexpr RecordShape TotalsColorsRecord{detail::length(detail::TotalsColorsFields),
                                                detail::TotalsColorsFields};
// The numbered entry files TV1.DAT, TV2.DAT, ... in each release.
inline constexpr RecordShape EntryRecord152{detail::length(detail::EntryFields152),
                                            detail::EntryFields152};
inline constexpr RecordShape EntryRecord20{detail::length(detail::EntryFields20),
                                           detail::EntryFields20};

static_assert(TotalsRecord.length == 15 && TotalsColorsRecord.length == 21);
static_assert(EntryRecord152.length == 206 && EntryRecord20.length == 210);

inline constexpr int EntryFieldCount = 11;
inline constexpr int ReformattedField = 7;
// The first three fields of the totals file come into the totals-and-colours
// file at the same offsets.
inline constexpr int CarriedTotalsFields = 3;
// The fields of the two totals files that hold 16-bit integers: the entry total
// in both, and the three colours of release 2.0.
inline constexpr int EntryTotalField = 1;
inline constexpr int ForegroundField = 4;
inline constexpr int BackgroundField = 5;
inline constexpr int BorderField = 6;

}  // namespace upgrader
