// report/atomic_file.h - writes a report file whole or not at all: a temporary file beside it, then
// a rename over the final name, so a reader (or a Ctrl-C) never sees half a report.
#ifndef REPORT_ATOMIC_FILE_H
#define REPORT_ATOMIC_FILE_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace report {

// Calls write with a stream, then puts what it wrote at path. On failure returns false with a
// message naming the file in error; the previous content of path, if any, stays as it was. A path
// that names a device or a pipe (/dev/null, /dev/stdout) is written in place, never renamed over; a
// symbolic link is followed, so the file it names is replaced and the link stays.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string& error);

// Whether a report could be written at path (its folder exists and is writable, path is not a
// folder): checked before a long check or run, so it does not fail only at the end. label names the
// option in the message ("--json").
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

} // namespace report

#endif // REPORT_ATOMIC_FILE_H
