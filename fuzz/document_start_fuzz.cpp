// Any bytes as a document's start: a judgement made before the whole start is
// in is the one the whole start gives, and a reset is seen in a stream however
// its pieces are cut.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lpindent/document_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<lpindent::DocumentStart> whole = lpindent::judgeDocumentStart(bytes, true);
    if (!whole || whole->resetEnd > size) __builtin_trap();
    for (std::size_t cut = 0; cut <= size; ++cut) {
        const std::optional<lpindent::DocumentStart> early =
            lpindent::judgeDocumentStart(bytes.substr(0, cut), false);
        if (early && (early->resetEnd != whole->resetEnd ||
                      early->refusedLanguage != whole->refusedLanguage)) {
            __builtin_trap();
        }
    }
    lpindent::ResetWatch atOnce;
    atOnce.feed(bytes);
    // Pieces of a length the first byte gives.
    lpindent::ResetWatch inPieces;
    const std::size_t piece = size > 0 ? data[0] % 13u + 1 : 1;
    for (std::size_t from = 0; from < size; from += piece) inPieces.feed(bytes.substr(from, piece));
    if (atOnce.seen() != inPieces.seen()) __builtin_trap();
    return 0;
}
