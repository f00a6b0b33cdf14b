#pragma once

#include <string>
#include <vector>

namespace vantrel::emulator {

// Which libraries a command run on a virtual bus preloads. umockdev's preload
// must be there; a sanitizer runtime the command links dynamically (GCC's
// AddressSanitizer does) must come before everything else in the process's
// library list, or the command refuses to start.

// The libraries an ELF program names as needed (DT_NEEDED), in order; empty
// when the file is not a 64-bit little-endian ELF file that can be read.
std::vector<std::string> neededLibraries(const std::string& path);

// The program execvp runs for `name`: `name` itself when it holds a slash,
// else the first executable file of that name on PATH; empty when none.
std::string findProgram(const std::string& name);

// LD_PRELOAD for `program`: the sanitizer runtimes it needs (unless
// `existing` preloads them already), then `existing`, then `preload` (unless
// `existing` holds it).
std::string commandPreload(const std::string& program, const std::string& existing, const std::string& preload);

}  // namespace vantrel::emulator
