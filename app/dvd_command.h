// app/dvd_command.h - the disc command block, command codes and completion statuses of "/dev/di".
#ifndef APP_DVD_COMMAND_H
#define APP_DVD_COMMAND_H

#include <cstddef> // offsetof
#include <cstdint> // uint8_t, uint32_t

namespace dvd {

constexpr std::uint32_t DI_CMD_SETUP = 0x86;
constexpr std::uint32_t DI_CMD_READ_DISK_ID = 0x70;
constexpr std::uint32_t DI_CMD_RAW_READ = 0xA8;

constexpr std::uint32_t DI_STATUS_DONE = 1;
constexpr std::uint32_t DI_STATUS_ERROR = 2;
constexpr std::uint32_t DI_STATUS_TIMEOUT = 16;

// The 32-byte block every disc command carries as its input. Words are in the processor's byte order.
struct DiCommand {
  std::uint8_t command;      // equal to the device control's command number
  std::uint8_t unused0[3];
  std::uint32_t address;     // buffer that receives the command's data
  std::uint32_t length;      // bytes to transfer
  std::uint32_t wordOffset;  // disc byte offset >> 2
  std::uint8_t unused1[16];
};
static_assert(sizeof(DiCommand) == 32);
static_assert(offsetof(DiCommand, address) == 4);
static_assert(offsetof(DiCommand, length) == 8);
static_assert(offsetof(DiCommand, wordOffset) == 12);

// The completion record a completion message points to: the driver's status is its second word.
constexpr unsigned kCompletionStatusWord = 1;

} // namespace dvd

#endif // APP_DVD_COMMAND_H
