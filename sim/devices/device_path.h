// Device paths as the host firmware builds them for its devices, and its own reading of the
// device path text form. Written from the UEFI device path layouts, independently of the
// product's device path library, so the models check that library rather than mirror it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::devpath {

using Bytes = std::vector<uint8_t>;

// One node each (header included).
Bytes PciRootNode(uint32_t uid); // ACPI, HID PNP0A03
Bytes AcpiNode(uint32_t hid, uint32_t uid);
Bytes PciNode(uint8_t device, uint8_t function);
Bytes SataNode(uint16_t port, uint16_t multiplier, uint16_t lun);
Bytes NvmeNode(uint32_t namespace_id, uint64_t eui64);
Bytes MacNode(const uint8_t mac[6], uint8_t if_type);
Bytes FilePathNode(std::u16string_view path);
// Hard drive media: GPT partitions (signature type 2) by their GUID, as its 16 bytes.
Bytes HardDriveNode(uint32_t partition, uint64_t start, uint64_t size, const uint8_t guid[16]);
Bytes EndNode();

// Nodes back to back and the end node.
Bytes Path(const std::vector<Bytes> &nodes);
// The path without its end node, for appending to.
Bytes WithoutEnd(const Bytes &path);

// Text of a path in the UEFI text form, numbers in upper-case hexadecimal ("Pci(0x1F,0x6)").
// Nodes this file does not build are shown by type and subtype.
std::string Text(const Bytes &path);

// The text form read back: the node kinds above (hexadecimal 0x.. or decimal numbers), a
// text that names no keyword becomes a file path node. nullopt for an empty text or a
// keyword with malformed arguments.
std::optional<Bytes> FromText(std::u16string_view text);
std::optional<Bytes> NodeFromText(std::u16string_view text);

} // namespace sim::devpath
