// The notes the bootpolicy steps add under a call: the option orders and the connect lists.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/devices/device_path.h"
#include "sim/peers/bootpolicy/module_check.h"
#include "sim/peers/bootpolicy/steps.h"
#include "uefi/protocol/legacy_bios.h"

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

namespace {

// Whether the first "BootOrder" option boots the Windows Boot Manager: the last node of its path
// before the end node is the file path \EFI\Microsoft\Boot\bootmgfw.efi, byte for byte.
bool WindowsBootManagerFirst(Firmware &fw) {
  auto order = fw.variables().Get(u"BootOrder", gGlobalVariableGuid);
  if (!order || order->size() < 2) {
    return false;
  }
  char name[16];
  std::snprintf(name, sizeof name, "Boot%04X", (*order)[0] | ((*order)[1] << 8));
  auto option = fw.variables().Get(Wide(name), gGlobalVariableGuid);
  auto path = option ? LoadOptionPath(*option) : std::nullopt;
  if (!path) {
    return false;
  }
  size_t last = path->size();
  for (size_t at = 0; at + 4 <= path->size();) {
    size_t length = (*path)[at + 2] | ((*path)[at + 3] << 8);
    if ((*path)[at] == 0x7F && (*path)[at + 1] == 0xFF) {
      break;
    }
    last = at;
    at += length;
  }
  static const char16_t kFile[] = u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
  std::vector<uint8_t> node = {0x04, 0x04, (uint8_t)(4 + sizeof kFile), 0};
  for (char16_t ch : kFile) {
    node.push_back((uint8_t)ch);
    node.push_back((uint8_t)(ch >> 8));
  }
  return last + node.size() <= path->size() && std::equal(node.begin(), node.end(), path->begin() + (long)last);
}

} // namespace

// The connect handlers skip their lists on a fast resume: an S4 resume, no legacy BIOS, the
// allow-list ids handed over (the handler reached the allow-list service during the call) and
// the Windows Boot Manager as the first boot option.
bool FastResume(platform::Boot &boot, size_t first) {
  Firmware &fw = boot.firmware();
  if (fw.BootMode() != 5) {
    return false;
  }
  if (!fw.HandlesWith(EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID).empty()) {
    return false;
  }
  const auto &records = fw.trace().Records();
  const std::string allow = GuidText(peers::bootpolicy::gModuleAllowProtocolGuid);
  bool handed_over = false;
  for (size_t i = first; i < records.size(); ++i) {
    const TraceRecord &r = records[i];
    if (r.Service == "LocateProtocol" && r.Arg("Protocol") == allow && r.HasStatus && !EFI_ERROR(r.Status)) {
      handed_over = true;
    }
  }
  return handed_over && WindowsBootManagerFirst(fw);
}

} // namespace sim::bootpolicy
