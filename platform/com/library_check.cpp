/*
 * Refuses a shared library file whose ELF header does not match the running process, or whose
 * program header table or PT_LOAD and PT_DYNAMIC segments reach past the end of the file. Only the
 * ELF header and the program header table are read, with pread, so the file's position is never
 * moved. CheckSharedLibrary runs its checks in order, and each read depends on sizes that earlier
 * checks have already confirmed. OwnMachine reads the running executable's own header once and
 * keeps the result for every later call.
 */
#include "com/library_check.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace com::detail {
namespace {

// Reads exactly `size` bytes at `offset`.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  auto* p = static_cast<char*>(buffer);
  // pread may return fewer bytes than asked for, so the loop advances and retries. A return of 0
  // means the file ended before `size` bytes were read, and that counts as failure.
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// The machine this process runs on, from its own executable.
int OwnMachine() {
  // The lambda runs once, on the first call; C++ makes this static initialisation thread-safe.
  static const int machine = [] {
    ElfW(Ehdr) header{};
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    // -1 marks the machine as unknown, and the caller then skips the processor comparison.
    if (fd < 0) return -1;
    bool ok = ReadAt(fd, &header, sizeof header, 0);
    ::close(fd);
    return ok ? static_cast<int>(header.e_machine) : -1;
  }();
  return machine;
}

}  // namespace

bool CheckSharedLibrary(const std::string& path, std::string* why) {
  // The reason is stored only when the caller passed a place for it.
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the file");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<unsigned long long>(st.st_size);

  ElfW(Ehdr) header{};
  if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return fail("too short for a library");
  if (header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
      header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3) {
    return fail("not an ELF file");
  }
  // A 64-bit process refuses an ELFCLASS32 file, and a 32-bit process refuses an ELFCLASS64 file.
  const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (header.e_ident[EI_CLASS] != ownClass) return fail("built for another word size");
  if (header.e_type != ET_DYN) return fail("not a shared library");
  if (OwnMachine() >= 0 && header.e_machine != OwnMachine()) return fail("built for another processor");
  // Entries of another size could not be read straight into the Phdr vector below.
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) return fail("no program headers");
  // The sum is computed in 64 bits so that it cannot wrap. For example, e_phoff 64 with 9 entries
  // of 56 bytes gives 568, so a 500-byte file is refused.
  const unsigned long long tableEnd =
      static_cast<unsigned long long>(header.e_phoff) + static_cast<unsigned long long>(header.e_phnum) * sizeof(ElfW(Phdr));
  if (tableEnd > size) return fail("cut short (program headers missing)");
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(header.e_phoff))) {
    return fail("unreadable program headers");
  }
  for (const ElfW(Phdr)& s : segments) {
    // Only these segment types are checked against the file's length.
    if (s.p_type != PT_LOAD && s.p_type != PT_DYNAMIC) continue;
    if (static_cast<unsigned long long>(s.p_offset) + s.p_filesz > size) return fail("cut short (a segment is missing)");
  }
  return true;
}

}  // namespace com::detail
