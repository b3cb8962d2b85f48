// Errors in words, and files that close themselves.
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/file.h"
#include "base/system.h"

namespace quarnel {
namespace {

// Each row leaves out a different part, so a stray ": " at either end or a doubled one shows up in
// the comparison.
TEST(ErrorMessage, JoinsThePartsThatAreThere) {
  // Asked of the system at run time, as the words for an error number differ between platforms.
  const std::string no_space = std::strerror(ENOSPC);
  struct Case {
    Error error;
    std::string message;
  };
  const Case cases[] = {
      {Error(), ""},
      {Error::Because(Cause::kRefused, "disk.img", "not a regular file"),
       "disk.img: not a regular file"},
      {Error::Because(Cause::kNotFound, "C:\\GAMES", ""), "C:\\GAMES"},
      {Error::Because(Cause::kUsage, "", "a letter is missing"), "a letter is missing"},
      {Error::System(ENOSPC, "disk.img", "writing failed"),
       "disk.img: writing failed: " + no_space},
      {Error::System(ENOSPC, "", ""), no_space},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.Message(), c.message);
    // Holds for these rows because each failure among them carries some text; a failure with
    // neither path nor words would have an empty message too.
    EXPECT_EQ(c.error.failed(), !c.message.empty());
  }
  EXPECT_EQ(Error::System(EIO, "x", "y").system_error(), EIO);
  EXPECT_EQ(Error::System(EIO, "x", "y").cause(), Cause::kSystem);
}

// Whether `fd` is still an open descriptor: a write to a closed one is refused as a bad one.
bool StillOpen(int fd) { return SysWrite(fd, "x", 1).error != EBADF; }

// Checks ownership through the raw descriptor number, kept in fd after the File has taken it over.
TEST(FileOwner, ClosesWhenItsOwnerIsDoneAndOnlyOnce) {
  const std::string path = (std::filesystem::temp_directory_path() / "quarnel-file-test").string();
  SysResult made = SysCreate(path, true);
  ASSERT_EQ(made.error, 0);
  int fd = static_cast<int>(made.value);
  { File file(fd); }
  // Nothing may open a file between the close and this probe: the system could give out the same
  // number again, and the write would then succeed.
  EXPECT_FALSE(StillOpen(fd)) << "the descriptor is still open";

  made = SysCreate(path, true);
  ASSERT_EQ(made.error, 0);
  fd = static_cast<int>(made.value);
  File moved;
  {
    File file(fd);
    moved = std::move(file);
    EXPECT_FALSE(file.is_open());
  }
  // The inner File has been destroyed by now, with -1 in it since the move, so its destructor had
  // nothing to close.
  EXPECT_TRUE(StillOpen(fd)) << "the moved-from file closed what it gave away";
  EXPECT_FALSE(moved.Close(path).failed());
  EXPECT_FALSE(moved.is_open());
  EXPECT_FALSE(StillOpen(fd));
  EXPECT_FALSE(moved.Close(path).failed()) << "a second close must do nothing";
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quarnel
