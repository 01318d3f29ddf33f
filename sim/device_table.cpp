// sim/device_table.cpp - device paths and open descriptors.
#include "sim/device_table.h"

namespace sim {

// Keeps registered paths and open descriptors in two independent maps, so binding a device checks
// no path, and both lookups answer a miss with nullptr.
Device* DeviceTable::lookup(const std::string& path) const {
  auto it = paths_.find(path);
  return it == paths_.end() ? nullptr : it->second;
}

std::int32_t DeviceTable::bind(Device* device) {
  // With 0, 1 and 3 bound the scan stops at 2, so gaps are filled first.
  std::int32_t fd = 0;
  while (open_.count(fd) != 0) ++fd;
  open_[fd] = device;
  return fd;
}

Device* DeviceTable::device(std::int32_t fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : it->second;
}

} // namespace sim
