// Sparse and atomic output: a new file made under a name of its own beside its final one,
// only its non-zero pages written (a page of zeros stays a hole), flushed and renamed into
// place; its owner removes it unless it was placed, so a failed or cut run leaves nothing under
// the final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/system.h"

namespace quarnel {

/// What a copy reads, compares with zero and writes at once.
inline constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
/// The smallest hole a file system keeps.
inline constexpr std::size_t kHolePage = 4096;

/// Whether all `count` bytes are zero.
bool ZeroBytes(const std::uint8_t* bytes, std::size_t count);

class AtomicOutput {
 public:
  /// Whether a file may stand at the final name: unknown (it is looked at), or none (the
  /// caller has just looked, or made the folder that holds the name).
  enum class There { kUnknown, kNothing };

  /// An output that will be `name` once placed; nothing is made yet.
  explicit AtomicOutput(std::string name, There there = There::kUnknown)
      : name_(std::move(name)), look_(there == There::kUnknown) {}
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  /// Closes the file and, unless it was placed, removes it.
  ~AtomicOutput();

  /// The output takes the place of `held`, the file at its name that the caller has open and
  /// locked: the output keeps it open (and so locked) until the new file has taken its place.
  /// The new file is made without a name where the system makes one, and named beside the
  /// final name only at Commit, just before the rename; a run cut before that leaves nothing.
  /// Commit gives it the held file's permissions: "cannot give it the old one's permissions".
  void Replaces(File held);

  /// Makes the new file, to be `length` bytes long and all holes until written: a file without
  /// a name in its folder where the system makes one (a name that is taken gets its file named
  /// beside it only at Commit, just before the rename); otherwise "NAME.quarnel-N" (the first
  /// N from 0 whose name is free, at most 100 tried). Errors name
  /// the final name: "cannot make TEMPORARY: ...", "no free name beside it for the copy in
  /// progress", and where the length is set at once, "cannot make room: ...".
  Error Create(std::int64_t length);

  /// Writes all `count` bytes at `offset`; the error is "NAME: cannot write: ...".
  Error Write(const void* bytes, std::size_t count, std::int64_t offset);

  /// Writes the pages of `count` bytes at `offset` that are not all zero, each run of them in
  /// one write; the others must already read as zero (holes of the new file).
  Error WriteRuns(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);

  /// When Commit flushes the new file: always (a drive image), or only where it replaces a
  /// name that stood (a copy out of the drive, where a new name cut short by a power cut loses
  /// nothing the drive does not still hold, and a flush per file costs a wait on the disk).
  enum class Flush { kAlways, kWhereReplacing };

  /// Gives the file its length where the writes have not reached it ("cannot make room: ..."),
  /// flushes (as `flush` says), closes and renames the file into place: "cannot flush: ...",
  /// "cannot close: ...", "cannot rename TEMPORARY: ...". A file without a name is named and
  /// then closed: "cannot place it: ...", and where the name has been taken since Create,
  /// "appeared while the copy was made; nothing replaced". With `modified` (seconds since 1970),
  /// the file is given that modification time first, so that it appears with it: "setting its
  /// time failed: ...".
  Error Commit(Flush flush = Flush::kAlways, std::optional<std::int64_t> modified = {});

  const std::string& Name() const { return name_; }
  /// Where the file is made until Commit: empty for a file without a name.
  const std::string& TemporaryName() const { return temporary_; }

 private:
  Error Place();
  Error NameBeside();  // a file without a name named "NAME.quarnel-N"
  Error MakeRoom();    // the file's length set

  std::string name_;       // the final name
  std::string temporary_;  // where it is made; empty for a file without a name
  File file_;
  std::int64_t length_ = 0;  // the length the file is to have
  std::int64_t end_ = 0;     // how far the writes have reached, or the length once it is set
  File replaced_;  // the file of the final name, locked so that no other program has it open
  bool look_;      // whether Create looks for a file at the final name
  bool placed_ = false;
  bool replacing_ = false;  // something stood at the final name when the output was made
  bool held_ = false;       // `replaced_` is the caller's file, handed over by Replaces
  int kept_ = -1;           // the temporary name, as an interruption removes it
};

/// Where a drive goes out, told by what its name is: a regular file or a new name, made as an
/// AtomicOutput (beside it, then renamed into place); "-" (standard output) or a FIFO, the bytes
/// streamed in order, zeros included, for a pipe into a compressor; or, where allowed, a block
/// device, written in place from its start, every sector of the drive, then flushed. Writes go
/// to growing offsets: what a stream or device skips is written as zeros.
class DriveOutput {
 public:
  enum class Kind { kFile, kStream, kDevice };

  /// The output `name` ("-": standard output); nothing is looked at or made yet.
  explicit DriveOutput(std::string name) : name_(std::move(name)), file_(name_) {}
  DriveOutput(const DriveOutput&) = delete;
  DriveOutput& operator=(const DriveOutput&) = delete;

  /// Judges the name before anything is written, given the input `input`: a file or new name
  /// as CheckOutputName does (with `replace`); standard output must be no terminal; a block
  /// device needs `device`; a character device, a socket and anything else are refused, each
  /// named. The errors name the output.
  Error Check(const FileInfo& input, bool replace, bool device);

  /// Makes the output of `length` bytes: the new file, or the FIFO or device opened (a FIFO
  /// waits here for its reader). A device must hold `length` bytes: "a block device of N bytes,
  /// smaller than the M it must hold".
  Error Create(std::int64_t length);

  /// Writes `count` bytes at `offset`, which no earlier write has passed.
  Error Write(const void* bytes, std::size_t count, std::int64_t offset);

  /// Writes `count` bytes at `offset`: to a file only its pages that are not all zero.
  Error WriteRuns(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);

  /// Places the output: a file flushed and renamed into place; a stream or device written out
  /// to its length with zeros; a device flushed too.
  Error Commit();

  Kind DestinationKind() const { return kind_; }
  /// The bytes a block device holds, once Create has opened it; 0 for any other output.
  std::int64_t DeviceSize() const { return device_size_; }
  /// The name as given ("-" for standard output).
  const std::string& Name() const { return name_; }
  /// The name as messages say it: "standard output" for "-".
  std::string Shown() const;

 private:
  // Zeros from where an in-order output has come to `offset`.
  Error Fill(std::int64_t offset);
  Error InOrderFailed(int error, const char* doing) const;

  std::string name_;
  Kind kind_ = Kind::kFile;
  AtomicOutput file_;
  File own_;             // the FIFO or device, once open (standard output is not ours)
  int fd_ = -1;          // where a stream or device is written
  std::int64_t at_ = 0;  // how far it is written
  std::int64_t length_ = 0;
  std::int64_t device_size_ = 0;
};

/// Where an output may go, given what the input `input` is: not a folder, not the input itself,
/// and (unless `replace`) no name that is taken. The errors name `name`: "a folder; give a file
/// name", "the input itself; give another name", "exists already; --force replaces it".
Error CheckOutputName(const std::string& name, const FileInfo& input, bool replace);

/// The block (a multiple of kCopyBlock counted from `base` in the file `fd`) at or after `at`
/// where the file may hold data: the holes before it need no reading. Where the system cannot
/// tell, or `fd` is -1, `at` itself.
std::int64_t NextData(int fd, std::int64_t base, std::int64_t at);

/// Reads `count` bytes at `offset` of a source; 0, or the system's error number.
using ReadAt = std::function<int(std::uint8_t* bytes, std::size_t count, std::int64_t offset)>;
/// Sees `count` bytes of a copy at `offset`.
using SeeBlock =
    std::function<void(const std::uint8_t* bytes, std::size_t count, std::int64_t offset)>;

/// What a sparse copy reads: `length` bytes from offset 0 through `read`. Where the source is
/// the file `holes` (from `holes_base` on), its holes are skipped without reading.
struct CopySource {
  std::string name;  // as errors name it
  ReadAt read;
  std::int64_t length = 0;
  int holes = -1;
  std::int64_t holes_base = 0;
};

/// Copies `from` block by block to `out` at `base` onwards, writing only the pages that are not
/// zero; `mix` sees each block that is not all zero, `progress` how many bytes are done after
/// each block. The errors: "SOURCE: cannot read: ...", "NAME: cannot write: ...".
Error CopySparse(const CopySource& from, DriveOutput& out, std::int64_t base, const SeeBlock& mix,
                 const std::function<void(std::int64_t)>& progress);

}  // namespace quarnel
