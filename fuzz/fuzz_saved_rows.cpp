// Fuzz target for the checks of a row read back from the saved job list: its file names,
// its folder and the recorded identity of its reservation. The input holds the fields
// separated by NUL bytes: kind, name, originalName, path, reservedIdentity.
#include "jobs/JobRules.h"
#include "support/FolderFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool HasControl(const std::string &text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (fields.size() < 5) {
        const std::size_t end = input.find('\0', at);
        fields.emplace_back(
            input.substr(at, end == std::string_view::npos ? input.npos : end - at));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    fields.resize(5);
    rc::jobs::JobRecord row;
    row.kind = !fields[0].empty() && (fields[0][0] & 1) ? rc::jobs::JobKind::Convert
                                                        : rc::jobs::JobKind::Download;
    row.name = fields[1];
    row.originalName = fields[2];
    row.path = fields[3];
    row.reservedIdentity = fields[4];

    if (rc::jobs::SavedRowNamesValid(row)) {
        // A valid row names nothing outside its folder.
        for (const std::string *name : { &row.name, &row.originalName }) {
            if (name == &row.originalName && row.kind == rc::jobs::JobKind::Convert)
                continue;
            if (name->find('/') != std::string::npos || *name == "." || *name == ".."
                || HasControl(*name))
                __builtin_trap();
        }
        const bool namesAFile = !row.name.empty()
            || (row.kind == rc::jobs::JobKind::Download && !row.originalName.empty());
        if (HasControl(row.path) || (namesAFile && (row.path.empty() || row.path[0] != '/')))
            __builtin_trap();
    }
    rc::FileIdentity identity;
    if (rc::FileIdentity::FromText(row.reservedIdentity, identity)) {
        rc::FileIdentity back;
        if (!rc::FileIdentity::FromText(identity.Text(), back) || !(back == identity))
            __builtin_trap();
    }
    return 0;
}
