// Every fuzz executable runs with an application home of its own: a fresh folder under the
// temporary directory, made before the first input and removed when the process ends, so that
// nothing a target reads or writes touches the home of whoever runs it.
#pragma once

#include <filesystem>

namespace tw::fuzz {

const std::filesystem::path& scratchHome();

}  // namespace tw::fuzz
