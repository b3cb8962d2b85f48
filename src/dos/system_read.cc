// A DOS system as the host holds it, read from a boot floppy image or a folder.
#include "dos/system_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/system.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {
namespace {

// Works out which DOS a floppy image or a host folder holds and loads its system files into
// memory. The kind of the path chooses one of two readers, and each turns its directory into a
// list of 8.3 names, every one with an index back into the reader's own listing. Both hand that
// list to one shared picker with a callback; the picker matches names against the known systems,
// sets the kind, then has the callback load each chosen file. An error partway leaves the result
// partly filled, so it is to be used only after success.
constexpr std::size_t kSector = 512;
// The largest system file read from a source: a kernel is far smaller.
constexpr std::int64_t kMostSystemBytes = std::int64_t{1} << 20;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A host name as the 11 bytes of an 8.3 name, in capitals; false where it is no 8.3 name.
bool HostName83(std::string_view host, std::array<char, 11>& name) {
  name.fill(' ');
  const std::size_t dot = host.find('.');
  const std::string_view base = host.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : host.substr(dot + 1);
  // The search for a second dot is needed beside the length test: "A.B.C" leaves "B.C", which is
  // three characters and would pass as an extension. A name such as ".profile" fails on its empty
  // base, while "README." passes with a blank extension.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != ext.npos) return false;
  // The base fills from byte 0 and the extension from byte 8, over the spaces set above, so
  // "io.sys" becomes "IO", six spaces, "SYS".
  for (std::size_t i = 0; i < base.size(); ++i) name[i] = Upper(base[i]);
  for (std::size_t i = 0; i < ext.size(); ++i) name[8 + i] = Upper(ext[i]);
  return true;
}

const char* const kWhatToGive =
    "give a DOS boot floppy image, or a folder with IO.SYS and MSDOS.SYS, IBMBIO.COM and "
    "IBMDOS.COM, or KERNEL.SYS, each with COMMAND.COM";

// The names a source holds, as a refusal lists them: at most ten.
std::string Listed(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  std::string text;
  // With 12 names this writes ten, and the line after the loop adds " and 2 more".
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > 10) text += " and " + std::to_string(names.size() - 10) + " more";
  return text;
}

// A file of the source: its name and where its bytes come from.
struct Held {
  std::array<char, 11> name{};
  std::string shown;  // "IO.SYS"
  std::size_t index = 0;
};

// Tells the DOS among `held` and picks its files into `source`, or refuses naming what the
// source holds. `read` fills one file's bytes, attributes and time.
template <typename Read>
Error PickSystem(const std::vector<Held>& held, SystemSource& source, Read read) {
  // Gives the first match in the order of `held`, or null. The pointer refers into `held`, which
  // stays unchanged while the picker runs.
  const auto find = [&](const char* name) -> const Held* {
    for (const Held& h : held) {
      if (SameName(h.name, name)) return &h;
    }
    return nullptr;
  };
  std::vector<std::string> names;
  names.reserve(held.size());
  for (const Held& h : held) names.push_back(h.shown);
  // The order of the table decides when a source holds the files of several systems: the first
  // complete kernel wins.
  for (const KnownSystem& k : kKnownSystems) {
    const Held* first = find(k.first);
    const Held* second = k.second ? find(k.second) : nullptr;
    // Half a pair is no match, but the search goes on, as a later system may still be complete.
    if (first == nullptr || (k.second != nullptr && second == nullptr)) continue;
    const Held* command = find(kCommandCom);
    if (command == nullptr) {
      return Error::Because(Cause::kRefused, source.name,
                            "holds " + std::string(DosKindName(k.kind)) + " (" + first->shown +
                                (second ? " and " + second->shown : std::string()) +
                                ") but no COMMAND.COM, which goes with it; add it, or give "
                                "the DOS's own boot floppy");
    }
    // Set before the files are read, because the folder's callback looks at the kind to choose
    // attributes.
    source.kind = k.kind;
    for (const Held* h : {first, second, command}) {
      // Null here is the second kernel file of a system that has just one.
      if (h == nullptr) continue;
      SystemFile file;
      file.name = h->name;
      if (Error e = read(*h, file)) return e;
      source.files.push_back(std::move(file));
    }
    return {};
  }
  return Error::Because(
      Cause::kRefused, source.name,
      "holds no DOS system that sys knows (it holds " + Listed(names) + "); " + kWhatToGive);
}

Error ReadFloppy(const std::string& path, const FileInfo& info, SystemSource& source) {
  SysResult r = Uninterrupted([&] { return SysOpenExisting(path, false); });
  if (r.error != 0) return Error::System(r.error, path, "");
  File file(static_cast<int>(r.value));
  const auto refuse = [&](const std::string& why) {
    return Error::Because(Cause::kRefused, path,
                          "not a DOS boot floppy image nor a folder (" + why + "); " + kWhatToGive);
  };
  if (info.size < std::int64_t{kSector}) return refuse("shorter than a sector");
  Store store{path, file.fd(), 0, info.size, 0};
  std::uint8_t first[kSector];
  if (Error e = StoreRead(store, 0, first, kSector)) return e;
  // Tested before mounting, so that such an image gets its own advice and not the general refusal
  // about its first sector.
  if (std::memcmp(first, "ABOOT", 5) == 0) {
    return Error::Because(Cause::kRefused, path,
                          "an AutoBoot image, not a boot floppy; give the image of the DOS's "
                          "boot floppy, or a folder with its system files");
  }
  VolumeSpot spot;
  spot.letter = 'A';
  spot.start = 0;
  // The sector count is capped before it is narrowed to 32 bits, so a huge file cannot wrap round
  // to a small count.
  spot.count = static_cast<std::uint32_t>(std::min<std::int64_t>(info.size / 512, 0xFFFFFFFF));
  Volume v;
  if (Error e = Mount(store, spot, v)) return refuse("its first sector: " + e.what());
  Folder root;
  if (Error e = ReadFolder(store, v, 0, root)) return e;
  const std::vector<Entry> entries = Entries(root);
  std::vector<Held> held;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.IsLabel() || e.IsFolder() || e.IsDot()) continue;
    // The index is the position in `entries`, not in `held`; the two differ once a label or folder
    // has been skipped.
    held.push_back({e.name, ShortName(e.name), i});
  }
  source.floppy = true;
  return PickSystem(held, source, [&](const Held& h, SystemFile& out) -> Error {
    const Entry& e = entries[h.index];
    // Keeps read-only, hidden and system (0x07) and archive (0x20), and drops the other bits.
    out.attributes = e.attributes & 0x27;
    out.written = DosTime{e.date, e.time};
    if (e.size > kMostSystemBytes) {
      return Error::Because(Cause::kRefused, path, h.shown + " is too large for a system file");
    }
    const std::uint32_t cb = v.ClusterBytes();
    // Rounds up to whole clusters: with clusters of 1024 bytes, 1025 bytes need 2, 1024 need 1 and
    // an empty file 0. The size limit above also keeps this sum from overflowing.
    const std::size_t need = (e.size + cb - 1) / cb;
    bool whole = false;
    const std::vector<std::uint16_t> chain =
        need == 0 ? std::vector<std::uint16_t>{} : ChainOf(v, e.cluster, need, whole);
    if (chain.size() < need) {
      return Error::Because(Cause::kDamaged, path,
                            "its " + h.shown + " is damaged: its chain is shorter than its size");
    }
    // Room for whole clusters, since each read below fills one. The final resize cuts off the
    // slack: 1025 bytes are read as 2048 and cut back to 1025.
    out.bytes.assign(need * cb, 0);
    for (std::size_t k = 0; k < need; ++k) {
      if (Error err = StoreRead(store, v.ClusterOffset(chain[k]), out.bytes.data() + k * cb, cb)) {
        return err;
      }
    }
    out.bytes.resize(e.size);
    return {};
  });
}

struct Listing {
  std::vector<std::string> names;
};

Error ReadHostFolder(const std::string& path, bool utc, SystemSource& source) {
  Listing listing;
  SysResult r = Uninterrupted([&] {
    listing.names.clear();  // a listing that a signal cut short starts again
    return SysListFolder(
        path,
        [](void* context, std::string_view name) {
          // Copies the name into the string list, so the view need not outlive this call.
          static_cast<Listing*>(context)->names.emplace_back(name);
        },
        &listing);
  });
  if (r.error != 0) return Error::System(r.error, path, "reading the folder failed");
  // Makes the outcome independent of the order the host lists names in. Where a folder holds both
  // "IO.SYS" and "io.sys", capitals sort first and the picker takes "IO.SYS".
  std::sort(listing.names.begin(), listing.names.end());
  std::vector<Held> held;
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    Held h;
    // Names that don't fit 8.3 are left out of refusals too, so a folder with only such names is
    // said to hold nothing.
    if (!HostName83(listing.names[i], h.name)) continue;
    h.shown = listing.names[i];
    h.index = i;
    held.push_back(h);
  }
  return PickSystem(held, source, [&](const Held& h, SystemFile& out) -> Error {
    // Uses the host's own spelling, since the capitals in `h.name` might not open on a host that
    // tells case apart.
    const std::string file = path + "/" + listing.names[h.index];
    FileInfo info;
    do {
      info = SysFileInfo(file);
    } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
    if (info.kind == FileKind::kUnreadable) return Error::System(info.error, file, "");
    // Candidates were chosen by name alone, so a subfolder called IO.SYS gets this far and is
    // refused here.
    if (info.kind != FileKind::kFile) {
      return Error::Because(Cause::kRefused, file, "not a regular file");
    }
    // Checked before the buffer is sized from it.
    if (info.size > kMostSystemBytes) {
      return Error::Because(Cause::kRefused, file, "too large for a system file");
    }
    // The kernel's files of MS-DOS and PC-DOS are read-only, hidden and system, as SYS makes
    // them; the others keep the archive bit that a copy gives.
    const bool kernel = IsPair(source.kind) && !SameName(h.name, kCommandCom);
    out.attributes = kernel ? 0x07 : kAttrArchive;
    out.written = ToDosTime(info.modified, utc);
    out.bytes.assign(static_cast<std::size_t>(info.size), 0);
    SysResult opened = Uninterrupted([&] { return SysOpenExisting(file, false); });
    if (opened.error != 0) return Error::System(opened.error, file, "");
    File f(static_cast<int>(opened.value));
    if (info.size > 0) {
      if (int e = ReadExactly(f.fd(), out.bytes.data(), out.bytes.size(), 0)) {
        return e == EIO ? Error::Because(Cause::kDamaged, file,
                                         "shorter than it was; it changed while being read")
                        : Error::System(e, file, "reading failed");
      }
    }
    return f.Close(file);
  });
}

}  // namespace

Error ReadSystemSource(const std::string& path, bool utc, SystemSource& source) {
  // Clears what an earlier call left, as the picker appends to the file list.
  source = SystemSource{};
  source.name = path;
  FileInfo info;
  do {
    info = SysFileInfo(path);
  } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
  switch (info.kind) {
    case FileKind::kFolder:
      return ReadHostFolder(path, utc, source);
    case FileKind::kFile:
      return ReadFloppy(path, info, source);
    case FileKind::kMissing:
    case FileKind::kBrokenLink:
      return Error::Because(Cause::kNotFound, path, "no such file or folder");
    case FileKind::kUnreadable:
      return Error::System(info.error, path, "");
    default:
      break;
  }
  return Error::Because(Cause::kRefused, path,
                        std::string("neither a floppy image nor a folder; ") + kWhatToGive);
}

}  // namespace quarnel
