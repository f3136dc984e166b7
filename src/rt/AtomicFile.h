#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tw::rt {

// Replaces `file` with `data` so that a reader sees either the old or the new content, never
// a part: writes a temporary file beside it with `mode`, fsyncs it, renames it over `file`,
// then fsyncs the folder. Makes the folder (0700) when missing. False on any failure, in
// which case the old file is untouched and the temporary file removed.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view data,
                         mode_t mode = 0600);

}  // namespace tw::rt
