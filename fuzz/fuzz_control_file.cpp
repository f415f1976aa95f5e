// Fuzz target for the control file kept beside a download's ".part": the program reads it
// back at the next start, and anything may have been put under its name. A text that is
// read must describe sorted, separate ranges inside the file's length, and write back to
// the same record.
#include "download/ResumeState.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto state = rc::ResumeState::Parse(text);
    if (!state)
        return 0;
    std::int64_t at = -1;
    for (const rc::ByteRange &r : state->done) {
        if (r.begin <= at || r.end <= r.begin || r.end > state->totalLength)
            __builtin_trap();
        at = r.end;
    }
    (void)state->Missing();
    (void)rc::IfRangeValidator(*state);
    const auto again = rc::ResumeState::Parse(state->Serialize());
    if (!again || again->done != state->done || again->totalLength != state->totalLength
        || again->url != state->url)
        __builtin_trap();
    return 0;
}
