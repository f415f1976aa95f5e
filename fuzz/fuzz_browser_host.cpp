// Fuzz target for the native host's reading of the browser's stream (length-prefixed
// messages, oversized ones skipped): whatever arrives, cut wherever, every message it hands
// out is within the limit, and an oversized one is announced without its bytes.
#include "NativeMessageReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = 1 + data[0] % 97;
    rc::browser::NativeMessageReader reader;
    rc::browser::NativeMessageReader::Item item;
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t length = size - at < step ? size - at : step;
        reader.Feed(reinterpret_cast<const char *>(data + at), length);
        while (reader.Next(item)) {
            if (item.body.size() > rc::browser::MaxMessageBytes
                || (item.oversized && !item.body.empty()))
                std::abort();
        }
    }
    return 0;
}
