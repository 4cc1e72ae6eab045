// The wake boot service and the CMOS wake mark.
#include "sim/peers/bootpolicy/wake_boot.h"

#include <cstdio>
#include <cstring>

namespace sim::bootpolicy {
namespace {

// The service that RequestBootThunk forwards to. The constructor and Install both set it, so
// whichever ran last receives the calls.
WakeBoot *g_active = nullptr;

EFI_STATUS EFIAPI RequestBootThunk(EFI_DEVICE_PATH_PROTOCOL *path, UINTN reserved, VOID *data, UINT32 size,
                                   UINT32 flags) {
  if (!g_active) {
    return EFI_NOT_READY;
  }
  // Taken here because this frame returns straight into the calling driver; inside RequestBoot the
  // address would point back into this thunk.
  g_active->SetCaller(__builtin_return_address(0));
  return g_active->RequestBoot(path, reserved, data, size, flags);
}

// Slots 0 and 1 are not meant for the policy driver.
VOID EFIAPI UnusedSlot() {
  if (Firmware *fw = Firmware::Current()) {
    TraceRecord r;
    r.Service = "WakeBoot";
    r.Args = {{"Reason", "a slot other than RequestBoot was called"}};
    r.Problem = true;
    fw->trace().Add(r);
  }
}

std::string HexText(const uint8_t *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
    s += b;
  }
  return s;
}

uint64_t U64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    v |= (uint64_t)p[i] << (8 * i);
  }
  return v;
}

// Bytes of a path up to and including its end node within `limit`; 0 when it has none.
size_t PathBytes(const uint8_t *p, size_t limit) {
  size_t off = 0;
  while (limit - off >= 4) {
    uint16_t len = (uint16_t)(p[off + 2] | (p[off + 3] << 8));
    // A length below 4 does not even cover the node header, and 0 would loop forever. A length
    // past the limit would make limit - off wrap on the next round.
    if (len < 4 || len > limit - off) {
      return 0;
    }
    // Only subtype 0xFF ends the walk, so a 7F 01 node between path instances is stepped over. A
    // lone 7F FF 04 00 gives 4.
    if (p[off] == 0x7F && p[off + 1] == 0xFF) {
      return off + len;
    }
    off += len;
  }
  return 0;
}

} // namespace

void MarkLanWake(Machine &machine) {
  // Reads the register first so that its other bits survive: 0x41 becomes 0x45.
  machine.SetCmos(1, kWakeCmosRegister, machine.Cmos(1, kWakeCmosRegister) | kWakeCmosLanBit);
}

WakeBoot::WakeBoot(Firmware &fw) : fw_(fw) {
  iface_.slot0 = (void *)&UnusedSlot;
  iface_.slot1 = (void *)&UnusedSlot;
  iface_.RequestBoot = RequestBootThunk;
  g_active = this;
}

WakeBoot::~WakeBoot() {
  // A service created later may have taken over, and its registration must outlive this object.
  if (g_active == this) {
    g_active = nullptr;
  }
}

EFI_HANDLE WakeBoot::Install() {
  g_active = this;
  return fw_.InstallProtocol(nullptr, gWakeBootProtocolGuid, &iface_);
}

EFI_STATUS WakeBoot::RequestBoot(EFI_DEVICE_PATH_PROTOCOL *path, UINTN reserved, VOID *data, UINT32 size,
                                 UINT32 flags) {
  Request q;
  q.reserved = reserved;
  q.flags = flags;
  q.data_size = size;
  q.data_null = data == nullptr;
  if (path) {
    // A path handed to a service must end; 64 KB is more than any boot path.
    size_t n = PathBytes(reinterpret_cast<const uint8_t *>(path), 0x10000);
    q.path_ends = n != 0;
    // Bytes and text are taken only from a path with a proven end, so nothing is copied past it.
    if (n) {
      q.path.assign(reinterpret_cast<const uint8_t *>(path), reinterpret_cast<const uint8_t *>(path) + n);
      q.path_text = DevicePathText(path);
    } else {
      q.path_text = "(no end node)";
    }
  } else {
    q.path_text = "(null)";
  }
  if (data && size) {
    q.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
  }
  EFI_STATUS st = EFI_SUCCESS;
  // A described failure wins over the parameter check, so its status is returned even for a bad
  // path. Either way the request is still recorded below.
  if (faults_.Failing("RequestBoot", &st)) {
    q.status = st;
  } else if (!path || !q.path_ends || (data == nullptr && size != 0)) {
    q.status = st = EFI_INVALID_PARAMETER;
  }
  requests_.push_back(q);
  TraceRecord r;
  r.Service = "RequestBoot";
  r.Caller = caller_ ? fw_.CallerName(caller_) : "platform";
  // Cleared after use, so that a later direct call is traced as "platform" and not under the
  // previous driver's name.
  caller_ = nullptr;
  r.Args = {{"Path", q.path_text},
            {"Data", q.data_null ? "null" : HexText(q.data.data(), q.data.size())},
            {"DataSize", std::to_string(size)}};
  r.HasStatus = true;
  r.Status = st;
  // Nonzero reserved or flags mark the trace record as a problem but do not fail the call. A
  // described failure of a well-formed call is not marked.
  r.Problem = !path || !q.path_ends || (data == nullptr && size != 0) || reserved != 0 || flags != 0;
  r.TimeNs = fw_.machine().NowNs();
  fw_.trace().Add(r);
  return st;
}

std::vector<uint8_t> WakeBootRecord(const std::vector<uint8_t> &path, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> r;
  auto put = [&](uint64_t v) {
    // Low byte first, the order U64 reads back. A 4-byte path with 2 data bytes gives 8 + 4 + 8 +
    // 2 = 22 bytes.
    for (int i = 0; i < 8; ++i) {
      r.push_back((uint8_t)(v >> (8 * i)));
    }
  };
  put(path.size());
  r.insert(r.end(), path.begin(), path.end());
  put(data.size());
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

std::string WakeBootRecordText(const std::vector<uint8_t> &rec) {
  std::string size = " (" + std::to_string(rec.size()) + " bytes)";
  if (rec.size() < 8) {
    return "too short for its path size" + size;
  }
  uint64_t n = U64(rec.data());
  // n comes from the record itself, so it is compared with what remains; adding 8 to a huge n
  // would wrap and pass.
  if (n > rec.size() - 8) {
    return "path size " + std::to_string(n) + " past the end" + size;
  }
  size_t ends = PathBytes(rec.data() + 8, (size_t)n);
  std::string text;
  if (ends == 0) {
    text = "path of " + std::to_string(n) + " bytes without an end node";
  } else {
    text = "path " + DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(rec.data() + 8)) + " (" +
           std::to_string(n) + " bytes)";
  }
  // Cannot wrap, since n is at most rec.size() - 8 here. In the 22-byte record 10 bytes remain,
  // enough for the data size at offset 12.
  if (rec.size() - 8 - n < 8) {
    return text + ", no data size" + size;
  }
  uint64_t m = U64(rec.data() + 8 + n);
  // The same form of bound for the data: 22 - 16 - 4 leaves room for exactly 2 bytes.
  if (m > rec.size() - 16 - n) {
    return text + ", data size " + std::to_string(m) + " past the end" + size;
  }
  text += ", data " + std::to_string(m) + " bytes";
  if (m) {
    text += ": " + HexText(rec.data() + 16 + n, (size_t)(m > 32 ? 32 : m)) + (m > 32 ? " ..." : "");
  }
  return text + size;
}

} // namespace sim::bootpolicy
