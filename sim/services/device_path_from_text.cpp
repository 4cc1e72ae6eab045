/*
 * Serves the conversion of text to device paths and nodes. The two static entry points find the
 * object through g_instance and hand over to Convert, which parses the text, copies the bytes into
 * pool memory, and then traces, logs and announces the outcome, failures included. The most
 * recently constructed object answers the calls.
 */
#include "sim/services/device_path_from_text.h"

#include <cstring>

#include "sim/devices/device_path.h"
#include "sim/core/firmware.h"

namespace sim::services {
namespace {
DevicePathFromText *g_instance = nullptr; // the protocol's members carry no This
}

DevicePathFromText::DevicePathFromText(Firmware &fw) : fw_(fw) {
  proto_.ConvertTextToDeviceNode = ToNode;
  proto_.ConvertTextToDevicePath = ToPath;
  g_instance = this;
}

DevicePathFromText::~DevicePathFromText() {
  // A newer object may have taken over already; its registration must survive the end of this one.
  if (g_instance == this) {
    g_instance = nullptr;
  }
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromText::ToNode(CONST CHAR16 *Text) {
  // The return address is taken here because inside Convert it would point back into this function
  // and not at the caller.
  return g_instance ? g_instance->Convert("ConvertTextToDeviceNode", Text, true, __builtin_return_address(0)) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromText::ToPath(CONST CHAR16 *Text) {
  return g_instance ? g_instance->Convert("ConvertTextToDevicePath", Text, false, __builtin_return_address(0))
                    : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromText::Convert(const char *member, CONST CHAR16 *Text, bool node,
                                                      const void *return_address) {
  Conversion c{member, Text ? Narrow(WideFrom(Text, 4096)) : "(null)", "(null)"};
  EFI_STATUS failure;
  std::optional<devpath::Bytes> bytes;
  if (Text && !faults_.Failing(member, &failure)) {
    std::u16string text = WideFrom(Text, 4096);
    bytes = node ? devpath::NodeFromText(text) : devpath::FromText(text);
  }
  VOID *out = nullptr;
  // Pool memory of the caller's, as the firmware's conversion hands it out.
  if (bytes && !EFI_ERROR(fw_.BootServices()->AllocatePool(EfiBootServicesData, bytes->size(), &out))) {
    std::memcpy(out, bytes->data(), bytes->size());
    c.result = node ? "node" : devpath::Text(*bytes);
  } else {
    // A failed parse or allocation ends in a null result, and c.result keeps its "(null)".
    out = nullptr;
  }
  TraceRecord r;
  r.Service = member;
  r.Caller = fw_.CallerName(return_address);
  r.Args = {{"Text", c.text}, {"Path", out ? DevicePathText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(out)) : ""}};
  fw_.trace().Add(r);
  log_.push_back(c);
  if (listener_) {
    listener_(log_.back());
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(out);
}

} // namespace sim::services
