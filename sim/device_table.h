// sim/device_table.h - the kernel's device table: paths of registered devices and the descriptors
// bound to them.
#ifndef SIM_DEVICE_TABLE_H
#define SIM_DEVICE_TABLE_H

#include <cstdint>
#include <map>
#include <string>

namespace sim {

class Device;

class DeviceTable {
 public:
  void add(const std::string& path, Device* device) { paths_[path] = device; }
  // The device registered at path, or nullptr.
  Device* lookup(const std::string& path) const;
  // Binds device to the lowest free descriptor from 0 and returns it.
  std::int32_t bind(Device* device);
  // Binds device to the descriptor fd (any value), replacing what fd was bound to.
  void bindAs(std::int32_t fd, Device* device) { open_[fd] = device; }
  // The device bound to fd, or nullptr.
  Device* device(std::int32_t fd) const;

 private:
  std::map<std::string, Device*> paths_;
  std::map<std::int32_t, Device*> open_;
};

} // namespace sim

#endif // SIM_DEVICE_TABLE_H
