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

// Makes `dir` and any missing parents, each new folder with `mode`; folders that exist already
// are left as they are. True when `dir` is a folder afterwards.
bool ensureDirectory(const std::filesystem::path& dir, mode_t mode = 0700);

// For tests that simulate a crash mid-write: called after every chunk written to the temporary
// file with the bytes written so far (chunks are at most 4096 bytes). nullptr removes it.
using AtomicWriteHook = void (*)(const std::filesystem::path& tempFile, size_t written,
                                 size_t total);
void setAtomicWriteHookForTesting(AtomicWriteHook hook);

}  // namespace tw::rt
