/*
 * Keeps one record's bytes in memory and reads or writes them by the offsets and widths of a
 * shape's fields. The shape sets the size, and filling the record or a field keeps to it: longer
 * input is cut, a short field is padded with spaces and a short record with zero bytes. The int16
 * helpers turn a number into two bytes, low byte first, and back.
 */
#include "upgrader/record_buffer.h"

#include <algorithm>

namespace upgrader {

void RecordBuffer::setShape(const RecordShape& shape) {
    // Only the address is kept, so the shape must outlive the buffer.
    shape_ = &shape;
    bytes_.assign(shape.length, '\0');
}

std::string RecordBuffer::getField(int fieldNumber) const {
    const Field& field = shape_->field(fieldNumber);
    return bytes_.substr(field.offset, field.width);
}

void RecordBuffer::setField(int fieldNumber, std::string_view text) {
    const Field& field = shape_->field(fieldNumber);
    const std::size_t kept = std::min(text.size(), field.width);
    char* start = bytes_.data() + field.offset;
    std::copy_n(text.data(), kept, start);
    std::fill(start + kept, start + field.width, ' ');
}

void RecordBuffer::assign(std::string_view bytes) {
    const std::size_t kept = std::min(bytes.size(), bytes_.size());
    bytes_.replace(0, kept, bytes.substr(0, kept));
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(kept), bytes_.end(), '\0');
}

std::string encodeInt16(std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// The text must hold at least two bytes; the bytes 2, 1 give 258.
std::int16_t decodeInt16(std::string_view text) {
    const auto low = static_cast<std::uint8_t>(text[0]);
    const auto high = static_cast<std::uint8_t>(text[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace upgrader
