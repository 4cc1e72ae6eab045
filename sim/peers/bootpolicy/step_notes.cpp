// The notes the bootpolicy steps add under a call: the option orders and the connect lists.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/devices/device_path.h"
#include "sim/peers/bootpolicy/steps.h"

namespace sim::bootpolicy {

// "0001 0002 (4 bytes)" for a list of u16 option numbers.
std::string OrderText(const std::optional<std::vector<uint8_t>> &v) {
  if (!v) {
    return "absent";
  }
  std::string out;
  char b[8];
  for (size_t i = 0; i + 1 < v->size(); i += 2) {
    snprintf(b, sizeof b, "%04X", (*v)[i] | ((*v)[i + 1] << 8));
    out += (out.empty() ? "" : " ") + std::string(b);
  }
  return (out.empty() ? std::string("empty") : out) + " (" + std::to_string(v->size()) + " bytes)";
}

// One line per entry of the connect lists the driver converted since trace record `first`:
// connected when a ConnectController of exactly that device succeeded, else not found. A
// connect event that converted nothing skipped its list.
void NoteConnectLists(platform::Boot &boot, size_t first, const char *when_none) {
  const auto &records = boot.firmware().trace().Records();
  struct Entry {
    std::string text, path;
    bool connected = false;
  };
  std::vector<Entry> entries;
  for (size_t i = first; i < records.size(); ++i) {
    const TraceRecord &r = records[i];
    if (r.Service == "ConvertTextToDevicePath" && r.Arg("Text").rfind("PciRoot(", 0) == 0) {
      entries.push_back({r.Arg("Text"), r.Arg("Path")});
    } else if (r.Service == "ConnectController" && !entries.empty() && r.HasStatus && !EFI_ERROR(r.Status) &&
               r.Arg("Remaining").empty()) {
      const std::string &controller = r.Arg("Controller");
      const std::string &path = entries.back().path;
      if (!path.empty() && controller.size() > path.size() &&
          controller.compare(controller.size() - path.size(), path.size(), path) == 0) {
        entries.back().connected = true;
      }
    }
  }
  if (entries.empty() && when_none) {
    boot.Note(std::string("  ") + when_none);
  }
  for (const Entry &e : entries) {
    boot.Note("  connect \"" + e.text + "\": " + (e.connected ? "connected" : "not found"));
  }
}

} // namespace sim::bootpolicy
