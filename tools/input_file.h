// tools/input_file.h - a file named on the command line, checked before the program reads it: its
// type, its size and that it can be read, without ever blocking on a FIFO.
#ifndef TOOLS_INPUT_FILE_H
#define TOOLS_INPUT_FILE_H

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

enum class InputType { RegularFile, BlockDevice, Stream };

// What a command-line argument may name.
struct InputRules {
  // Starts every message, before the quoted path: "disc image", "--target image".
  std::string label;
  // The option or subcommand that takes the file, for the message refusing an empty name
  // ("--disc: the file name is empty"); the label when not set.
  std::string option;
  // What the file should be, for the message that refuses another type: "a disc image file".
  std::string expected;
  bool blockDevice = false;             // a block device is accepted too
  // A FIFO or character device is accepted too, read as a stream to its end (a capture as it comes
  // in); a FIFO's open then waits for its writer, as any reader of a pipe does.
  bool streams = false;
  // With streams: a character device is accepted only when it is a terminal (a serial console);
  // any other (/dev/zero, /dev/urandom) is refused, as it is no capture of anything.
  bool terminalsOnly = false;
  std::uint64_t maxSize = UINT64_MAX;   // a larger file is refused
};

// A disc image the stress loop reads at its offsets (--disc of varn-sim and varn-log): a regular
// file or block device.
InputRules discImageRules();

// An open, checked input file. The descriptor reads normally (blocking) once checked.
class InputFile {
 public:
  // Opens `path` for reading and checks it against `rules`. A directory, FIFO, character device,
  // socket, a block device where none is accepted, a file above rules.maxSize, an empty path or a
  // file whose first byte cannot be read is refused: nullopt, and one line in `error`
  // (`label "path": reason`, the reason the system's own text where a call failed).
  static std::optional<InputFile> open(const std::string& path, const InputRules& rules, std::string& error);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  int fd() const { return fd_; }
  InputType type() const { return type_; }
  // Bytes in the file, or in the block device (0 for a stream).
  std::uint64_t size() const { return size_; }
  // Closes the file now (the destructor does it otherwise).
  void close();

 private:
  InputFile(int fd, InputType type, std::uint64_t size) : fd_(fd), type_(type), size_(size) {}

  int fd_ = -1;
  InputType type_ = InputType::RegularFile;
  std::uint64_t size_ = 0;
};

} // namespace tools

#endif // TOOLS_INPUT_FILE_H
