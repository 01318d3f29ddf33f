// report/atomic_file.h - writes a report file whole or not at all: a temporary file beside it, then
// a rename over the final name, so a reader (or a Ctrl-C) never sees half a report.
#ifndef REPORT_ATOMIC_FILE_H
#define REPORT_ATOMIC_FILE_H

#include <functional>
#include <ostream>
#include <string>

namespace report {

// Calls write with a stream, then puts what it wrote at path. On failure returns false with a
// message naming the file in error; the previous content of path, if any, stays as it was.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string& error);

// Whether a report could be written at path (its folder exists and is writable, path is not a
// folder): checked before a long check or run, so it does not fail only at the end. label names the
// option in the message ("--json").
bool reportPathUsable(const std::string& path, const std::string& label, std::string& error);

} // namespace report

#endif // REPORT_ATOMIC_FILE_H
