// One record's bytes with a layout of fields over them, and the integers stored
// in fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "upgrader/data_set.h"

namespace upgrader {

// One record's bytes and the layout of its fields.
class RecordBuffer {
public:
    explicit RecordBuffer(const RecordShape& shape) : shape_(&shape), bytes_(shape.length, '\0') {}

    // Another layout: the buffer is cleared to its length.
    void setShape(const RecordShape& shape);
    const RecordShape& shape() const { return *shape_; }

    // The field's bytes, full width.
    std::string getField(int fieldNumber) const;
    // Stores the text left-justified, filled with spaces, cut to the field's width.
    void setField(int fieldNumber, std::string_view text);

    // The record as a whole; `assign` takes up to its length of bytes and fills
    // the rest with 0x00, as a record read past the end of a file.
    std::string_view bytes() const { return bytes_; }
    void assign(std::string_view bytes);
    char* data() { return bytes_.data(); }

private:
    const RecordShape* shape_;
    std::string bytes_;
};

// 16-bit two's complement, least significant byte first.
std::string encodeInt16(std::int16_t value);
// From the first two bytes of `text`, which holds at least two.
std::int16_t decodeInt16(std::string_view text);

}  // namespace upgrader
