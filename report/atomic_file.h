// report/atomic_file.h - output files written whole or not at all: a temporary file beside the
// target, then a rename over the final name, so a reader (or a Ctrl-C) never sees half a file; and
// the checks a program makes on its output names before it reads or writes anything.
#ifndef REPORT_ATOMIC_FILE_H
#define REPORT_ATOMIC_FILE_H

#include <cstddef> // size_t
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace report {

// Writes all n bytes to fd, carrying on after interrupted and partial writes: 0, or the errno of
// the write that failed.
int writeAll(int fd, const void* data, std::size_t n);

// The file a write to `path` reaches: symbolic links followed, a dangling one too (the file it
// names is the one created), so a link given as an output name stays a link.
std::string writeTarget(const std::string& path);

// A file being written under a temporary name in its target's folder (".NAME.partial-XXXXXX", the
// name shortened where needed so it stays a legal file name). commit() renames it over the target;
// a file never committed is removed, also when a second stop signal ends the program at once
// (removeUnfinished).
class AtomicFile {
 public:
  // The step at which create or commit failed, for the caller's message.
  enum class Step { Create, Write, Mode, Flush, Close, Rename };

  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { discard(); }

  // Creates the temporary file for `path` (links followed): 0, or the errno of the failure.
  int create(const std::string& path);
  int fd() const { return fd_; }
  // The folder the temporary file is (or was to be) made in, as a message names it.
  const std::string& folder() const { return folder_; }
  // Gives the file the mode a plain create would, flushes it to storage, closes and renames it over
  // the target: 0, or the errno of the step that failed (failedStep), the temporary file removed.
  int commit();
  Step failedStep() const { return step_; }
  // Removes the temporary file now.
  void discard();

  // Removes every temporary file not yet committed, with async-signal-safe calls only: for a
  // program that a signal ends at once.
  static void removeUnfinished();

 private:
  int fail(Step step, int error);

  int fd_ = -1;
  int slot_ = -1;  // its entry in the table removeUnfinished reads
  std::string folder_, target_;
  Step step_ = Step::Create;
};

// Calls write with a stream, then puts what it wrote at path. On failure returns false with a
// message naming the file in error; the previous content of path, if any, stays as it was. A path
// that names a device or a pipe (/dev/null, /dev/stdout) is written in place, never renamed over; a
// symbolic link is followed, so the file it names is replaced (or created) and the link stays.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string& error);

// Whether a report could be written at path (its folder exists and is writable, path is not a
// folder, a FIFO has a reader): checked before a long check or run, so it does not fail only at
// the end, nor block on a FIFO nobody reads. label names the option in the message ("--json"). A
// FIFO found with a reader is kept open for writing until the program ends, so the reader does not
// see its end before the report comes.
bool reportPathUsable(const std::string& path, const std::string& label, std::string& error);

// Whether two paths name one file: the same text, the same file (device and inode) when both
// exist, otherwise the same name in the same folder once the folder's path is resolved.
bool sameFile(const std::string& a, const std::string& b);

// A file a program reads or writes, and how a message names it ("the log", "--json").
struct NamedFile {
  std::string path;  // "" when the option is not given
  std::string what;
};

// The first report that would replace a file read or another report (the reports are written by
// rename over their paths): a message naming both, or "" when every report has a file of its own.
// Checked before anything is read or written, so a clash changes nothing.
std::string reportClash(const std::vector<NamedFile>& reports, const std::vector<NamedFile>& inputs);

// The file standard output is redirected to, when it is a regular file (`tool > out.txt`), so a
// report written over it would replace what the program prints; an empty path otherwise.
NamedFile standardOutputFile();

// The file standard input comes from, when it is a regular file (`tool - < in.log`), so a report
// written over it would replace what the program reads; an empty path otherwise.
NamedFile standardInputFile();

} // namespace report

#endif // REPORT_ATOMIC_FILE_H
