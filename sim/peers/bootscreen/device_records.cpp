// The screen driver's device records as the boot left them: what each device was recognised as
// (its Class) and the name it got, in the order of the driver's list.
//
// A record is 40 bytes of the driver's pool: u32 Kind (1 Block I/O, 2 keyboard, 3 pointer),
// u32 Class, the device's handle, a pointer to its UCS-2 name, then the list links (forward,
// back). The list head is one of the driver's globals; the records are found among its live
// pool allocations and put in order by their links, which are read only inside those records.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/platform/platform.h"

namespace sim::peers::bootscreen {
namespace {

constexpr size_t kRecordSize = 40, kLinkOffset = 24;

struct DeviceRecord {
  uint32_t kind = 0, cls = 0;
  EFI_HANDLE handle = nullptr;
  std::string name;
};

template <typename T> T ReadAt(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The UCS-2 text at `p`, read only inside the live allocation that holds it.
std::string NameAt(const std::vector<Allocation> &live, uintptr_t p) {
  if (p == 0) {
    return "(no name)";
  }
  for (const Allocation &a : live) {
    uintptr_t start = (uintptr_t)a.Address;
    if (p >= start && p < start + a.Size) {
      std::u16string text;
      for (uintptr_t at = p; at + 2 <= start + a.Size; at += 2) {
        char16_t ch = ReadAt<char16_t>(reinterpret_cast<const uint8_t *>(at));
        if (ch == 0) {
          return "\"" + Narrow(text) + "\"";
        }
        text += ch;
      }
      return "\"" + Narrow(text) + "\" (no terminator inside its buffer)";
    }
  }
  return "(a name outside the firmware's memory)";
}

std::vector<DeviceRecord> ReadDeviceRecords(Firmware &fw, const std::string &owner) {
  std::vector<Allocation> live = fw.LiveAllocations();
  std::vector<EFI_HANDLE> all = fw.Handles();
  std::set<EFI_HANDLE> handles(all.begin(), all.end());
  std::map<uintptr_t, const uint8_t *> by_link; // address of a record's links -> the record
  for (const Allocation &a : live) {
    if (a.Pages || a.Owner != owner || a.Size != kRecordSize) {
      continue;
    }
    const uint8_t *r = static_cast<const uint8_t *>(a.Address);
    uint32_t kind = ReadAt<uint32_t>(r), cls = ReadAt<uint32_t>(r + 4);
    if (kind >= 1 && kind <= 3 && cls <= 10 && handles.count(ReadAt<EFI_HANDLE>(r + 8))) {
      by_link[(uintptr_t)(r + kLinkOffset)] = r;
    }
  }
  // The first record is the one whose back link is the head (no record); its chain of forward
  // links ends back at that head.
  std::vector<const uint8_t *> best;
  for (const auto &[link, first] : by_link) {
    uintptr_t head = ReadAt<uintptr_t>(first + kLinkOffset + 8);
    if (by_link.count(head)) {
      continue;
    }
    std::vector<const uint8_t *> chain;
    const uint8_t *at = first;
    while (at && chain.size() < by_link.size()) {
      chain.push_back(at);
      uintptr_t next = ReadAt<uintptr_t>(at + kLinkOffset);
      auto it = by_link.find(next);
      if (it == by_link.end()) {
        if (next != head) {
          chain.clear();
        }
        break;
      }
      at = it->second;
    }
    if (chain.size() > best.size()) {
      best = chain;
    }
  }
  std::vector<DeviceRecord> out;
  for (const uint8_t *r : best) {
    out.push_back({ReadAt<uint32_t>(r), ReadAt<uint32_t>(r + 4), ReadAt<EFI_HANDLE>(r + 8),
                   NameAt(live, ReadAt<uintptr_t>(r + 16))});
  }
  return out;
}

const char *KindText(uint32_t kind) {
  static const char *const kKinds[] = {"Block I/O", "keyboard", "pointer"};
  return kind >= 1 && kind <= 3 ? kKinds[kind - 1] : "?";
}

const char *ClassText(uint32_t cls) {
  static const char *const kClasses[] = {"ATA or ATAPI drive", "USB mass storage", "SCSI device",   "ISA floppy drive",
                                         "PS/2 keyboard",      "USB keyboard",     "PS/2 mouse",    "USB mouse",
                                         "serial mouse",       "NVMe device",      "not recognised"};
  return cls <= 10 ? kClasses[cls] : "?";
}

class DeviceRecordsSection : public platform::Section {
public:
  void Parse(const desc::Node &, int, desc::Diagnostics &) override {}
  void ReportBoot(platform::Boot &b, platform::Report &r) override {
    std::vector<DeviceRecord> records = ReadDeviceRecords(b.firmware(), "bootscreen");
    if (records.empty()) {
      return;
    }
    r.Line("screen driver's device records:");
    for (size_t i = 0; i < records.size(); ++i) {
      const DeviceRecord &d = records[i];
      r.Line("  " + std::to_string(i + 1) + ". " + KindText(d.kind) + " " + b.firmware().HandleText(d.handle) +
             ": Class " + std::to_string(d.cls) + " (" + ClassText(d.cls) + "), name " + d.name);
    }
  }
};
SIM_REGISTER_SECTION(screen_device_records, "screen-device-records", platform::kPeer,
                     [] { return std::make_unique<DeviceRecordsSection>(); });

} // namespace
} // namespace sim::peers::bootscreen
