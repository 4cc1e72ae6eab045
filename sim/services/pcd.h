// Both PCD protocols: the PI one (token space GUID + token) and the core's (token number).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/pcd.h"

namespace sim {
class Firmware;
}

namespace sim::platform {

// ---- PCD: the PI protocol (token space GUID + token) and the core's (token number) ----

class Pcd {
public:
  // Tokens of the core's protocol without a token space live in the default space (all zeros).
  static constexpr EFI_GUID gDefaultSpace = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  enum class Type { kU8, kU16, kU32, kU64, kBool, kPtr };
  struct Token {
    Type type = Type::kU64;
    std::vector<uint8_t> value; // current value; kPtr: capacity bytes reserved
    size_t size = 8;            // bytes in use
    size_t max_size = 8;
  };

  Pcd();
  ~Pcd();
  // The PI members carry no This: the active database (the last one created or activated)
  // answers them.
  void Activate();
  Pcd(const Pcd &) = delete;
  Pcd &operator=(const Pcd &) = delete;
  EFI_PCD_PROTOCOL *pi() {
    return &pi_.proto;
  }
  PCD_PROTOCOL *core() {
    return &core_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  void SetFirmware(Firmware *fw) {
    fw_ = fw;
  }

  // Declares a token (or redefines it). Pointer tokens get `max_size` bytes of room.
  void Define(const EFI_GUID &space, UINTN token, Type type, std::vector<uint8_t> value, size_t max_size = 0);
  const Token *Find(const EFI_GUID &space, UINTN token) const;
  uint64_t Value(const EFI_GUID &space, UINTN token) const; // 0 when absent
  // Every set made through either protocol, in order: (space, token, bytes).
  struct SetRecord {
    EFI_GUID space;
    UINTN token;
    std::vector<uint8_t> value;
    EFI_STATUS status;
  };
  const std::vector<SetRecord> &sets() const {
    return sets_;
  }
  const std::map<std::pair<std::string, UINTN>, Token> &tokens() const {
    return tokens_;
  }

  // The shared implementation of both protocols.
  uint64_t GetNumber(const EFI_GUID *space, UINTN token, size_t width, const char *member);
  VOID *GetPtr(const EFI_GUID *space, UINTN token);
  UINTN GetSize(const EFI_GUID *space, UINTN token);
  EFI_STATUS SetNumber(const EFI_GUID *space, UINTN token, size_t width, uint64_t value, const char *member);
  EFI_STATUS SetPtr(const EFI_GUID *space, UINTN token, UINTN *size, const VOID *buffer);
  EFI_STATUS CallbackOnSet(const EFI_GUID *space, UINTN token, void *fn, bool cancel);
  EFI_STATUS GetNextToken(const EFI_GUID *space, UINTN *token);
  EFI_STATUS GetNextTokenSpace(const EFI_GUID **space);

private:
  struct PiWrap {
    EFI_PCD_PROTOCOL proto;
    Pcd *self;
  };
  struct CoreWrap {
    PCD_PROTOCOL proto;
    Pcd *self;
  };
  static std::string Key(const EFI_GUID &g);
  Token *FindMutable(const EFI_GUID &space, UINTN token);
  void Notify(const EFI_GUID &space, UINTN token, Token &t);
  PiWrap pi_;
  CoreWrap core_;
  std::map<std::pair<std::string, UINTN>, Token> tokens_;
  std::map<std::string, EFI_GUID> spaces_;
  struct Callback {
    EFI_GUID space;
    UINTN token;
    void *fn;
  };
  std::vector<Callback> callbacks_;
  std::vector<SetRecord> sets_;
  ServiceFaults faults_;
  Firmware *fw_ = nullptr;

public:
  static Pcd *FromPi(const EFI_PCD_PROTOCOL *p) {
    return reinterpret_cast<const PiWrap *>(p)->self;
  }
  static Pcd *FromCore(const PCD_PROTOCOL *p) {
    return reinterpret_cast<const CoreWrap *>(p)->self;
  }
};

class Platform;
// The PCD database of the boot that runs or ran last (nullptr when absent).
Pcd *PcdOf(Platform &p);

} // namespace sim::platform
