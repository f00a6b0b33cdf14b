/*
 * Reads a 64-bit little-endian ELF file's dynamic section to list the libraries it needs, finds a
 * program along PATH, and builds a colon-separated preload list. commandPreload uses
 * neededLibraries, which reads headers through readAt and turns the string table's address into a
 * file offset with fileOffset. Any runtime from kFirstRuntimes that the program links, and that
 * the existing list does not mention, is placed ahead of the existing entries and the given
 * library.
 */
#include "virtual_camera/command_preload.h"

#include <elf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace vantrel::emulator {

namespace {

// Runtimes that must be first in the library list, by the start of their name.
constexpr const char* kFirstRuntimes[] = {"libasan.so", "libtsan.so", "liblsan.so", "libhwasan.so"};

// Seeks and reads the raw bytes of value. It returns false on a short or failed read and leaves
// the stream failed, so callers must clear it before reading again.
template <typename T>
bool readAt(std::ifstream& file, uint64_t offset, T& value) {
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(&value), sizeof value);
    return static_cast<bool>(file);
}

// The file offset of a virtual address, through the loadable segments.
std::optional<uint64_t> fileOffset(const std::vector<Elf64_Phdr>& segments, uint64_t address) {
    // Only loadable segments count, and only their file-backed bytes (p_filesz); an address past
    // them gives nullopt.
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_filesz)
            return address - segment.p_vaddr + segment.p_offset;
    }
    return std::nullopt;
}

// rfind from position 0 can only match at the start.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Any unreadable file or header that does not match gives an empty list.
std::vector<std::string> neededLibraries(const std::string& path) {
    std::vector<std::string> needed;
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header;
    if (!file || !readAt(file, 0, header)) return needed;
    if (std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return needed;

    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (size_t i = 0; i < segments.size(); ++i)
        if (!readAt(file, header.e_phoff + i * sizeof(Elf64_Phdr), segments[i])) return needed;

    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_DYNAMIC) continue;
        std::vector<uint64_t> names;
        std::optional<uint64_t> strings;
        // Stops at DT_NULL or at the end of the segment's bytes.
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!readAt(file, segment.p_offset + at, entry) || entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) names.push_back(entry.d_un.d_val);
            // DT_STRTAB holds a virtual address, and DT_NEEDED values are offsets into that table.
            if (entry.d_tag == DT_STRTAB) strings = fileOffset(segments, entry.d_un.d_ptr);
        }
        // Without a string table the names found so far are returned.
        if (!strings) return needed;
        for (uint64_t name : names) {
            // An earlier read may have hit end of file, which would make the seek and getline
            // fail.
            file.clear();
            file.seekg(static_cast<std::streamoff>(*strings + name));
            std::string library;
            if (std::getline(file, library, '\0')) needed.push_back(library);
        }
    }
    return needed;
}

std::string findProgram(const std::string& name) {
    // A name with a slash is used as given, unchecked.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t begin = 0; begin <= directories.size();) {
        size_t end = directories.find(':', begin);
        if (end == std::string::npos) end = directories.size();
        // An empty PATH element means the current directory. The loop bound of size() catches a
        // trailing one: "a:" tries "a" and then ".".
        const std::string directory = end > begin ? directories.substr(begin, end - begin) : ".";
        const std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    // Empty when no candidate is executable.
    return "";
}

std::string commandPreload(const std::string& program, const std::string& existing, const std::string& preload) {
    std::string list;
    for (const std::string& library : neededLibraries(program)) {
        for (const char* runtime : kFirstRuntimes) {
            if (startsWith(library, runtime) && existing.find(runtime) == std::string::npos)
                list += library + ":";
        }
    }
    // If the preload is already present, the existing list is kept whole. Example: existing
    // "a.so", preload "b.so", and the program needs libasan.so.8, giving "libasan.so.8:a.so:b.so".
    if (existing.find(preload) != std::string::npos) return list + existing;
    // An empty existing list adds no stray colon.
    if (!existing.empty()) list += existing + ":";
    return list + preload;
}

}  // namespace vantrel::emulator
