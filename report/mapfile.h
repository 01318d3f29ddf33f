// report/mapfile.h - the disc as a GNU ddrescue mapfile: which bytes a check found good, bad, failed
// without being narrowed down, or never read, so a ddrescue map viewer (or ddrescuelog) shows them.
#ifndef REPORT_MAPFILE_H
#define REPORT_MAPFILE_H

#include <cstdint> // disc offsets
#include <ostream>
#include <string>
#include <vector>

#include "report/results.h"

namespace report {

// The block statuses a map holds, as ddrescue writes them.
constexpr char kMapNonTried = '?';   // never read (or below the pattern)
constexpr char kMapFinished = '+';   // read and found good
constexpr char kMapNonTrimmed = '*'; // a failed read not narrowed down to its bad bytes
constexpr char kMapBadSector = '-';  // bytes found bad

// One line of the block list: disc bytes [pos, pos + size) with their status.
struct MapBlock {
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
  char status = kMapNonTried;
  friend bool operator==(const MapBlock&, const MapBlock&) = default;
};

// The map of disc bytes [0, extent) built from marked areas. Where areas overlap the stronger
// status holds, weakest first: '?', '+', '*', '-' (a byte any read found bad is bad, one only a
// failed section covers is not known good). Bytes never marked stay '?'.
class DiscMap {
 public:
  explicit DiscMap(std::uint64_t extent) : extent_(extent) {}
  // Marks [begin, end) clipped to the extent; an empty or reversed range marks nothing.
  void mark(std::uint64_t begin, std::uint64_t end, char status);
  // The contiguous blocks from 0 to the extent, neighbours of one status joined; none for extent 0.
  std::vector<MapBlock> blocks() const;
  std::uint64_t extent() const { return extent_; }

 private:
  struct Area {
    std::uint64_t begin, end;
    int rank;
  };
  std::uint64_t extent_;
  std::vector<Area> areas_;
};

// The map of a log check, over disc bytes [0, discSize) (the --disc image's size, else the test
// disc's):
//   '+'  bytes every covering section matched; a section whose reads reported errors yet whose
//        digest matched read good data, so it is '+' too;
//   '-'  in a failed section, the bytes its explanation puts on the disc or the drive's reading of
//        it (the explanation's ranges; the whole section when it names none). A mechanism that gives
//        the printed digest proves the rest of that section good: '+';
//   '*'  a failed section not explained, explained by a driver mechanism (a shift, a swap, a word
//        offset taken as bytes: not a disc defect), or unexplained yet narrowed to ranges (the rest
//        of it: its '-' ranges are marked as above);
//   '?'  bytes no checked section covers, the bytes below the pattern among them.
std::vector<MapBlock> checkMap(const Results& results, std::uint64_t discSize);

// What the heading comments say.
struct MapHeader {
  std::string program;     // "varn-log VERSION (commit ...)"
  std::string commandLine; // as a shell would read it
  std::string startTime;   // "YYYY-MM-DD HH:MM:SS UTC"
  std::string currentTime;
  std::string operation;   // one line: what was checked and how it came out
};

// The mapfile: the heading comments, the status line (position, status, pass 1), then the blocks,
// numbers in hexadecimal as ddrescue writes them.
void writeMapfile(const MapHeader& header, std::uint64_t currentPos, char currentStatus,
                  const std::vector<MapBlock>& blocks, std::ostream& out);

// The mapfile of a log check (checkMap's blocks), the status line at the end of the last checked
// section: '+' once the log reached its verdict or ended, '?' while it is still being read.
void writeCheckMapfile(const Results& results, std::uint64_t discSize, const MapHeader& header, std::ostream& out);

// "YYYY-MM-DD HH:MM:SS UTC" for a time in seconds since the epoch.
std::string mapTime(std::int64_t secondsSinceEpoch);

// The words of a command line joined as a shell would read them (quoted where needed).
std::string mapCommandLine(int argc, const char* const* argv);

} // namespace report

#endif // REPORT_MAPFILE_H
