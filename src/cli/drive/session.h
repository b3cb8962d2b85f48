// What quarnel-drive's subcommands share in the front end: the one place an Error becomes words
// on standard error and a status, the end of a run that read or changed an image, and the
// words a listing shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/say.h"
#include "dos/copy_out.h"
#include "dos/mounted.h"

namespace quarnel {

/// "quarnel-drive: " and the error's message on standard error; kDriveUsage for a usage
/// error, kDriveFailed for any other.
int Report(const Error& error);

/// "quarnel-drive: TEXT" on standard error; kDriveFailed.
int Say(std::string_view text);

/// "quarnel-drive: WHAT: WHY"; kDriveFailed.
int Complain(std::string_view what, std::string_view why);

/// Reports a failed Start: the damage that the check found first, where it refused.
int ReportStart(const Changing& changing, const Error& error);

/// Closes the image after a run whose status so far is `status`: a failed close turns a run
/// that went well into a failure.
int Closed(Session& session, int status);

/// Writes the change out, says what it did (a line each) and closes the image; the status.
int Finish(Changing& changing, Change& change, const std::string& lines);

/// "usage: quarnel-drive SYNOPSIS" on standard error; kDriveUsage.
int SayUsage(std::string_view synopsis);

/// How much of a file is read and written at once.
inline constexpr std::size_t kChunk = std::size_t{64} * 1024;

/// Reads the file `e` of `v` in runs of adjacent clusters, at most kChunk bytes each, and
/// hands each run to `sink` with its offset in the file, until the file's size is read, the
/// chain ends, a read fails (reported) or `sink` returns another status than kDriveDone.
/// Returns that status; `read` is the bytes handed on, fewer than the size where the chain
/// stops short.
int ReadFileRuns(const Session& s, const Volume& v, const Entry& e,
                 const std::function<int(const std::uint8_t*, std::size_t, std::uint64_t)>& sink,
                 std::uint64_t& read);

/// The lines, each ended by a newline.
std::string Joined(const std::vector<std::string>& lines);

/// Whether `text` is a drive letter alone, "D:", and which.
bool LetterOnly(const std::string& text, char& letter);

/// Whether `operands` are an image and, at most, a drive letter alone after it; the letter in
/// `only`, which stays 0 where none is given.
bool ImageAndLetter(const std::vector<std::string>& operands, char& only);

/// The drive a path names: its letter, or C: where it gives none.
inline char Letter(const DosPath& path) { return path.letter == 0 ? 'C' : path.letter; }

/// "YYYY-MM-DD HH:MM" of a DOS date and time.
std::string DosDate(std::uint16_t date, std::uint16_t time);

}  // namespace quarnel
