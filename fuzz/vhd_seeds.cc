// Writes the VHD fuzz target's seeds into the folder it is given (fuzz/corpus/vhd), made by our
// own VHD writer: a raw drive, a fixed and a dynamic VHD of it, and the damaged ones import
// refuses (a wrong footer checksum, a dynamic VHD cut short, a block placed past the end).
#include <cstdio>
#include <string>
#include <vector>

#include "vhd_files.h"

namespace {

// A drive of `sectors` sectors whose sector n holds n + 1 in its first byte and zeros after,
// every third sector left all zero (a hole in a bitmap), and a block of zeros in the middle.
std::vector<std::uint8_t> Drive(int sectors) {
  std::vector<std::uint8_t> drive(static_cast<std::size_t>(sectors) * 512, 0);
  for (int n = 0; n < sectors; ++n) {
    if (n % 3 != 2 && (n < 4 || n >= 8)) drive[static_cast<std::size_t>(n) * 512] = 1 + n;
  }
  return drive;
}

bool Save(const std::string& folder, const char* name, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vhd_seeds FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::uint8_t> drive = Drive(10);
  std::vector<std::uint8_t> fixed = fuzz_vhd::FixedVhdOf(drive);
  std::vector<std::uint8_t> dynamic = fuzz_vhd::DynamicVhdOf(drive);
  std::vector<std::uint8_t> checksum = fixed;
  checksum[checksum.size() - 512 + 100] ^= 1;
  std::vector<std::uint8_t> cut(dynamic.begin(), dynamic.end() - 512);
  std::vector<std::uint8_t> past = dynamic;
  past[512 + 1024] = 0x7F;  // the first block's entry, far past the file
  bool ok = Save(folder, "raw", drive) && Save(folder, "fixed", fixed) &&
            Save(folder, "dynamic", dynamic) && Save(folder, "checksum", checksum) &&
            Save(folder, "cut", cut) && Save(folder, "past", past);
  if (!ok) std::perror(folder.c_str());
  return ok ? 0 : 1;
}
