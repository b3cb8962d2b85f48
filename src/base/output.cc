// Sparse and atomic output.
#include "base/output.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/say.h"
#include "base/system.h"

namespace quarnel {
namespace {

constexpr char kInUse[] = "in use by another program";
constexpr int kTemporaryTries = 100;  // names tried beside the output before giving up
// Serves both as what ZeroBytes compares against and as the bytes DriveOutput::Fill writes, so
// neither may handle more than kCopyBlock at once.
constexpr std::uint8_t kZeroBlock[kCopyBlock] = {};

}  // namespace

// Compares a block at a time and stops at the first that differs; a count of 0 gives true.
bool ZeroBytes(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t n = 0; n < count; n += kCopyBlock) {
    const std::size_t part = count - n < kCopyBlock ? count - n : kCopyBlock;
    if (std::memcmp(bytes + n, kZeroBlock, part) != 0) return false;
  }
  return true;
}

AtomicOutput::~AtomicOutput() {
  if (file_.is_open()) (void)SysClose(file_.Release());  // a file without a name vanishes
  SysForget(kept_);
  if (!placed_ && !temporary_.empty()) (void)SysRemove(temporary_);
}

void AtomicOutput::Replaces(File held) {
  replaced_ = std::move(held);
  replacing_ = true;
  held_ = true;
  look_ = false;
}

Error AtomicOutput::Create(std::int64_t length) {
  // A file that the output replaces is held, locked, until the rename: another program that
  // has it open (an emulator running on the drive) is not pulled from under.
  const FileKind there = look_ ? SysFileInfo(name_).kind : FileKind::kMissing;
  replacing_ = held_ || there != FileKind::kMissing;
  if (there == FileKind::kFile) {
    SysResult r = Uninterrupted([&] { return SysOpenExisting(name_, true); });
    if (r.error == EAGAIN) return Error::Because(Cause::kRefused, name_, kInUse);
    if (r.error == 0) {
      replaced_ = File(static_cast<int>(r.value));
      SysResult locked = Uninterrupted([&] { return SysLock(replaced_.fd(), true); });
      if (locked.error == EAGAIN) return Error::Because(Cause::kRefused, name_, kInUse);
      if (locked.error != 0) return Error::System(locked.error, name_, "locking failed");
    }
  }
  // The new file has no name where the system makes such files, and is named only once it is
  // whole: a new name is linked into place, a file that replaces one is named beside it just
  // before the rename, so that a run cut while it writes leaves nothing in the folder.
  {
    SysResult r = Uninterrupted([&] { return SysCreateUnnamed(HostFolderOf(name_)); });
    if (r.error == 0) file_ = File(static_cast<int>(r.value));
  }
  for (int n = 0; n < kTemporaryTries && !file_.is_open(); ++n) {
    const std::string name = name_ + ".quarnel-" + std::to_string(n);
    SysResult r = Uninterrupted([&] { return SysCreate(name, false); });
    if (r.error == EEXIST) continue;
    if (r.error != 0) return Error::System(r.error, name_, "cannot make " + name);
    file_ = File(static_cast<int>(r.value));
    temporary_ = name;
    kept_ = SysRemoveIfInterrupted(temporary_);
  }
  if (!file_.is_open()) {
    return Error::Because(Cause::kRefused, name_,
                          "no free name beside it for the copy in progress");
  }
  length_ = length;
  // Where writes leave holes, the length is set at Commit, and only if the last bytes written
  // fall short of it: a file whose end holds data costs no call for it.
  if (SysWritesLeaveHoles()) return {};
  end_ = length;
  return MakeRoom();
}

Error AtomicOutput::MakeRoom() {
  SysResult r = Uninterrupted([&] { return SetLength(file_.fd(), length_); });
  if (r.error != 0) return Error::System(r.error, name_, "cannot make room");
  return {};
}

Error AtomicOutput::Write(const void* bytes, std::size_t count, std::int64_t offset) {
  if (int e = WriteExactly(file_.fd(), bytes, count, offset)) {
    return Error::System(e, name_, "cannot write");
  }
  // The furthest byte written so far, whatever the order of the writes; Commit compares it with
  // the length.
  end_ = std::max(end_, offset + static_cast<std::int64_t>(count));
  return {};
}

// Leaves zero pages unwritten, so the range must not hold older data in the file. With pages data,
// data, zero, data, the zero page causes a write of pages 0 and 1 and moves run to page 3, which
// is written after the loop.
Error AtomicOutput::WriteRuns(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  std::size_t run = 0;  // where the current run of non-zero pages started
  for (std::size_t at = 0; at < count; at += kHolePage) {
    const std::size_t part = count - at < kHolePage ? count - at : kHolePage;
    if (ZeroBytes(bytes + at, part)) {
      if (at > run) {
        if (Error e = Write(bytes + run, at - run, offset + static_cast<std::int64_t>(run))) {
          return e;
        }
      }
      // The next run can start after this zero page at the earliest; if the page was the last, run
      // equals count and nothing is left to write.
      run = at + part;
    }
  }
  if (count > run) return Write(bytes + run, count - run, offset + static_cast<std::int64_t>(run));
  return {};
}

Error AtomicOutput::Commit(Flush flush, std::optional<std::int64_t> modified) {
  if (end_ != length_) {
    if (Error e = MakeRoom()) return e;
  }
  if (modified) {
    SysResult r = Uninterrupted([&] { return SysSetModifiedOpen(file_.fd(), *modified); });
    if (r.error != 0) return Error::System(r.error, name_, "setting its time failed");
  }
  // A file that takes the place of the caller's gets its permissions: an image that only its
  // owner could read stays so.
  if (held_ && replaced_.is_open()) {
    SysResult r = Uninterrupted([&] { return SysCopyPermissions(file_.fd(), replaced_.fd()); });
    if (r.error != 0)
      return Error::System(r.error, name_, "cannot give it the old one's permissions");
  }
  if (flush == Flush::kAlways || replacing_) {
    SysResult r = Uninterrupted([&] { return SysFlush(file_.fd()); });
    if (r.error != 0) return Error::System(r.error, name_, "cannot flush");
  }
  if (temporary_.empty() && !replacing_) return Place();
  if (temporary_.empty()) {
    if (Error e = NameBeside()) return e;
  }
  const int fd = file_.Release();
  SysResult r = Uninterrupted([&] { return SysClose(fd); });
  if (r.error != 0) return Error::System(r.error, name_, "cannot close");
  // The caller's file stays open, and locked, across the rename where the system allows it;
  // one that refuses to rename over an open file is asked once more with it closed. From here
  // on an interruption leaves the new file (whole) under its own name rather than remove a
  // name that the rename may have given to another file.
  SysForget(kept_);
  kept_ = -1;
  if (!held_) (void)replaced_.Close(name_);
  r = Uninterrupted([&] { return SysRename(temporary_, name_); });
  if (r.error != 0 && held_) {
    (void)replaced_.Close(name_);
    r = Uninterrupted([&] { return SysRename(temporary_, name_); });
  }
  if (r.error != 0) return Error::System(r.error, name_, "cannot rename " + temporary_);
  placed_ = true;
  (void)replaced_.Close(name_);
  return {};
}

Error AtomicOutput::NameBeside() {
  for (int n = 0; n < kTemporaryTries; ++n) {
    const std::string name = name_ + ".quarnel-" + std::to_string(n);
    SysResult r = Uninterrupted([&] { return SysNameUnnamed(file_.fd(), name); });
    if (r.error == EEXIST) continue;
    if (r.error != 0) return Error::System(r.error, name_, "cannot place it");
    temporary_ = name;
    kept_ = SysRemoveIfInterrupted(temporary_);
    return {};
  }
  return Error::Because(Cause::kRefused, name_, "no free name beside it for the copy in progress");
}

// The file without a name gets the final name, then is closed: a close that fails takes the
// name away again, as the new file may not be whole.
Error AtomicOutput::Place() {
  // Naming does not replace: a file that took the name since Create is kept, and the new one
  // vanishes when it is closed.
  SysResult r = Uninterrupted([&] { return SysNameUnnamed(file_.fd(), name_); });
  if (r.error == EEXIST) {
    return Error::Because(Cause::kRefused, name_,
                          "appeared while the copy was made; nothing replaced");
  }
  if (r.error != 0) return Error::System(r.error, name_, "cannot place it");
  const int fd = file_.Release();
  r = Uninterrupted([&] { return SysClose(fd); });
  if (r.error != 0) {
    (void)SysRemove(name_);
    return Error::System(r.error, name_, "cannot close");
  }
  placed_ = true;
  return {};
}

Error CheckOutputName(const std::string& name, const FileInfo& input, bool replace) {
  const FileInfo there = SysFileInfo(name);
  if (there.kind == FileKind::kFolder) {
    return Error::Because(Cause::kRefused, name, "a folder; give a file name");
  }
  // Compares volume and index rather than names, so the input is recognised under another path or
  // a hard link too. It comes before the question of replacing, so replace does not override it.
  if (there.kind == FileKind::kFile && there.volume == input.volume && there.index == input.index) {
    return Error::Because(Cause::kRefused, name, "the input itself; give another name");
  }
  if (!replace && there.kind != FileKind::kMissing) {
    return Error::Because(Cause::kRefused, name, "exists already; --force replaces it");
  }
  return {};
}

namespace {

// What a special file is, as the refusals name it.
const char* SpecialText(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo:
      return "a FIFO";
    case SpecialKind::kBlockDevice:
      return "a block device";
    case SpecialKind::kCharacterDevice:
      return "a character device";
    case SpecialKind::kSocket:
      return "a socket";
    default:
      return "neither a file, a folder, a FIFO nor a device";
  }
}

constexpr char kWhereTo[] =
    "; a drive goes to a file, to standard output (-), to a FIFO, or with --device onto a "
    "block device";

}  // namespace

std::string DriveOutput::Shown() const {
  return name_ == "-" ? "standard output" : ShownPath(name_);
}

// Settles kind_, by which Create, Write, WriteRuns and Commit choose their way, so it has to
// succeed before they are called.
Error DriveOutput::Check(const FileInfo& input, bool replace, bool device) {
  if (name_ == "-") {
    if (IsTerminal(kStdout)) {
      return Error::Because(Cause::kRefused, Shown(),
                            "a terminal; send the drive into a pipe or a file");
    }
    kind_ = Kind::kStream;
    return {};
  }
  const SpecialKind special = SysSpecialKind(name_);
  // Covers a name that does not exist yet as well as files and folders; CheckOutputName tells
  // those apart.
  if (special == SpecialKind::kNone) {
    kind_ = Kind::kFile;
    return CheckOutputName(name_, input, replace);
  }
  if (special == SpecialKind::kFifo) {
    kind_ = Kind::kStream;
    return {};
  }
  if (special == SpecialKind::kBlockDevice && device) {
    kind_ = Kind::kDevice;
    return {};
  }
  if (special == SpecialKind::kBlockDevice) {
    return Error::Because(Cause::kRefused, name_,
                          "a block device; --device writes the drive onto it, over what it holds");
  }
  return Error::Because(Cause::kRefused, name_, std::string(SpecialText(special)) + kWhereTo);
}

Error DriveOutput::InOrderFailed(int error, const char* doing) const {
  return Error::System(error, Shown(), doing);
}

Error DriveOutput::Create(std::int64_t length) {
  if (kind_ == Kind::kFile) return file_.Create(length);
  length_ = length;
  at_ = 0;
  if (name_ == "-") {
    fd_ = kStdout;
    return {};
  }
  const bool device = kind_ == Kind::kDevice;
  SysResult r = Uninterrupted([&] { return SysOpenForWriting(name_, device); });
  if (r.error == EOPNOTSUPP) {
    return Error::Because(Cause::kRefused, name_, "a device, which this system cannot write onto");
  }
  if (r.error != 0) return InOrderFailed(r.error, "cannot open");
  own_ = File(static_cast<int>(r.value));
  fd_ = own_.fd();
  // The name may have been replaced since it was judged: what is open is what counts.
  const SpecialKind opened = SysFdSpecialKind(fd_);
  const SpecialKind wanted = device ? SpecialKind::kBlockDevice : SpecialKind::kFifo;
  if (opened != wanted) {
    return Error::Because(Cause::kRefused, name_,
                          std::string("no longer ") + SpecialText(wanted) + "; nothing written");
  }
  if (!device) return {};
  r = Uninterrupted([&] { return SysDeviceSize(fd_); });
  if (r.error == EOPNOTSUPP) {
    return Error::Because(Cause::kRefused, name_,
                          "a block device whose size this system does not tell; nothing written");
  }
  if (r.error != 0) return InOrderFailed(r.error, "cannot read its size");
  device_size_ = r.value;
  if (r.value < length) {
    return Error::Because(Cause::kRefused, name_,
                          "a block device of " + Plural(r.value, "byte", "bytes") +
                              ", smaller than the " + std::to_string(length) +
                              " it must hold; nothing written");
  }
  return {};
}

// Brings at_ up to offset with real zeros, since a pipe cannot skip and a device would keep its
// old bytes. With at_ at 60 and an offset of 100 it sends 40 bytes; at or past the offset it sends
// none.
Error DriveOutput::Fill(std::int64_t offset) {
  constexpr auto kBlock = static_cast<std::int64_t>(kCopyBlock);
  while (at_ < offset) {
    const auto part = static_cast<std::size_t>(offset - at_ < kBlock ? offset - at_ : kBlock);
    if (int e = WriteInOrder(fd_, kZeroBlock, part)) return InOrderFailed(e, "cannot write");
    at_ += static_cast<std::int64_t>(part);
  }
  return {};
}

Error DriveOutput::Write(const void* bytes, std::size_t count, std::int64_t offset) {
  if (kind_ == Kind::kFile) return file_.Write(bytes, count, offset);
  // Bytes already sent cannot be taken back, so callers must write with rising offsets that do not
  // overlap.
  if (offset < at_) return InOrderFailed(EINVAL, "cannot write back");
  if (Error e = Fill(offset)) return e;
  if (int e = WriteInOrder(fd_, bytes, count)) return InOrderFailed(e, "cannot write");
  at_ += static_cast<std::int64_t>(count);
  return {};
}

// Zero pages are left out for a file alone; a stream or a device gets them written like any other
// bytes.
Error DriveOutput::WriteRuns(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  if (kind_ == Kind::kFile) return file_.WriteRuns(bytes, count, offset);
  return Write(bytes, count, offset);
}

Error DriveOutput::Commit() {
  if (kind_ == Kind::kFile) return file_.Commit();
  // Sends the zeros after the last write, so the reader of a stream gets the full length and a
  // device keeps nothing old within it.
  if (Error e = Fill(length_)) return e;
  if (kind_ == Kind::kDevice) {
    SysResult r = Uninterrupted([&] { return SysFlush(fd_); });
    if (r.error != 0) return InOrderFailed(r.error, "cannot flush");
  }
  if (own_.is_open()) {
    const int fd = own_.Release();
    SysResult r = Uninterrupted([&] { return SysClose(fd); });
    if (r.error != 0) return InOrderFailed(r.error, "cannot close");
  }
  return {};
}

// Where to read next, relative to base: at itself, or a later block start if a hole lies between.
// With at on block 2 and the next data in the middle of block 5, it gives the start of block 5.
std::int64_t NextData(int fd, std::int64_t base, std::int64_t at) {
  if (fd < 0) return at;
  SysResult r = Uninterrupted([&] { return SysNextData(fd, base + at); });
  // Without an answer from the system the copy just reads on from at, which costs time but loses
  // nothing.
  if (r.error != 0 || r.value - base <= at) return at;
  constexpr auto kBlock = static_cast<std::int64_t>(kCopyBlock);
  // Rounded down, so data that starts inside a block is read along with the zeros before it.
  const std::int64_t block = (r.value - base) / kBlock * kBlock;
  return block > at ? block : at;
}

// Copies block by block, skipping holes the system knows of and leaving it to WriteRuns to drop
// the zeros that were read. Offsets given to mix and progress count from the start of the source,
// without base.
Error CopySparse(const CopySource& from, DriveOutput& out, std::int64_t base, const SeeBlock& mix,
                 const std::function<void(std::int64_t)>& progress) {
  constexpr auto kBlock = static_cast<std::int64_t>(kCopyBlock);
  std::vector<std::uint8_t> buffer(kCopyBlock);
  // Skipped blocks reach neither mix nor progress, so progress may jump, and a hole at the end can
  // finish the loop without a call for the full length.
  for (std::int64_t at = NextData(from.holes, from.holes_base, 0); at < from.length;
       at = NextData(from.holes, from.holes_base, at + kBlock)) {
    const auto part =
        static_cast<std::size_t>(from.length - at < kBlock ? from.length - at : kBlock);
    if (int e = from.read(buffer.data(), part, at)) {
      return Error::System(e, from.name, "cannot read");
    }
    // Zero blocks that were read are kept from mix as well, so its result does not depend on
    // whether the system reported them as holes.
    if (!ZeroBytes(buffer.data(), part)) mix(buffer.data(), part, at);
    if (Error e = out.WriteRuns(buffer.data(), part, base + at)) return e;
    progress(at + static_cast<std::int64_t>(part));
  }
  return {};
}

}  // namespace quarnel
