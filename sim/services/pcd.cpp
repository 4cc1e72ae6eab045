// The platform configuration database behind both PCD protocols: tokens by token space GUID
// and number; the core's protocol reaches the default token space by number.
#include "sim/services/pcd.h"

#include <cstring>

#include "sim/platform/description.h"
#include "sim/core/firmware.h"

namespace sim::platform {
namespace {

const EFI_GUID *Default() {
  return &Pcd::gDefaultSpace;
}

// PI protocol.
VOID EFIAPI PiSetSku(UINTN) {}
UINT8 EFIAPI PiGet8(CONST EFI_GUID *G, UINTN T);
UINT16 EFIAPI PiGet16(CONST EFI_GUID *G, UINTN T);
UINT32 EFIAPI PiGet32(CONST EFI_GUID *G, UINTN T);
UINT64 EFIAPI PiGet64(CONST EFI_GUID *G, UINTN T);
VOID *EFIAPI PiGetPtr(CONST EFI_GUID *G, UINTN T);
BOOLEAN EFIAPI PiGetBool(CONST EFI_GUID *G, UINTN T);
UINTN EFIAPI PiGetSize(CONST EFI_GUID *G, UINTN T);

// The PI members carry no This; the one database in use answers them.
Pcd *g_active = nullptr;

} // namespace

struct PcdAccess {
  static Pcd *Active() {
    return g_active;
  }
};

namespace {

Pcd *A() {
  return PcdAccess::Active();
}

// With no active database the getters answer 0 or nullptr, while the setters and the callback and
// enumeration calls return EFI_NOT_READY. The number passed on is the width in bytes that the
// token's type must have.
UINT8 EFIAPI PiGet8(CONST EFI_GUID *G, UINTN T) {
  return A() ? (UINT8)A()->GetNumber(G, T, 1, "Get8") : 0;
}
UINT16 EFIAPI PiGet16(CONST EFI_GUID *G, UINTN T) {
  return A() ? (UINT16)A()->GetNumber(G, T, 2, "Get16") : 0;
}
UINT32 EFIAPI PiGet32(CONST EFI_GUID *G, UINTN T) {
  return A() ? (UINT32)A()->GetNumber(G, T, 4, "Get32") : 0;
}
UINT64 EFIAPI PiGet64(CONST EFI_GUID *G, UINTN T) {
  return A() ? A()->GetNumber(G, T, 8, "Get64") : 0;
}
VOID *EFIAPI PiGetPtr(CONST EFI_GUID *G, UINTN T) {
  return A() ? A()->GetPtr(G, T) : nullptr;
}
BOOLEAN EFIAPI PiGetBool(CONST EFI_GUID *G, UINTN T) {
  // && binds tighter than ?:, so this reads as (active and nonzero) ? 1 : 0. Width 0 stands for a
  // boolean, which keeps a u8 token from answering GetBool.
  return A() && A()->GetNumber(G, T, 0, "GetBool") ? 1 : 0;
}
UINTN EFIAPI PiGetSize(CONST EFI_GUID *G, UINTN T) {
  return A() ? A()->GetSize(G, T) : 0;
}
EFI_STATUS EFIAPI PiSet8(CONST EFI_GUID *G, UINTN T, UINT8 V) {
  return A() ? A()->SetNumber(G, T, 1, V, "Set8") : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiSet16(CONST EFI_GUID *G, UINTN T, UINT16 V) {
  return A() ? A()->SetNumber(G, T, 2, V, "Set16") : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiSet32(CONST EFI_GUID *G, UINTN T, UINT32 V) {
  return A() ? A()->SetNumber(G, T, 4, V, "Set32") : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiSet64(CONST EFI_GUID *G, UINTN T, UINT64 V) {
  return A() ? A()->SetNumber(G, T, 8, V, "Set64") : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiSetPtr(CONST EFI_GUID *G, UINTN T, UINTN *S, VOID *B) {
  return A() ? A()->SetPtr(G, T, S, B) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiSetBool(CONST EFI_GUID *G, UINTN T, BOOLEAN V) {
  // Any nonzero V is stored as 1.
  return A() ? A()->SetNumber(G, T, 0, V ? 1 : 0, "SetBool") : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiCallbackOnSet(CONST EFI_GUID *G, UINTN T, EFI_PCD_PROTOCOL_CALLBACK F) {
  // The last argument selects the action: false registers, true cancels. Notify casts the void
  // pointer back before it calls.
  return A() ? A()->CallbackOnSet(G, T, (void *)F, false) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiCancelCallback(CONST EFI_GUID *G, UINTN T, EFI_PCD_PROTOCOL_CALLBACK F) {
  return A() ? A()->CallbackOnSet(G, T, (void *)F, true) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiGetNextToken(CONST EFI_GUID *G, UINTN *T) {
  return A() ? A()->GetNextToken(G, T) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PiGetNextTokenSpace(CONST EFI_GUID **G) {
  return A() ? A()->GetNextTokenSpace(G) : EFI_NOT_READY;
}

// Core protocol: plain forms in the default token space, Ex forms by GUID.
UINT8 EFIAPI CoGet8(UINTN T) {
  return PiGet8(Default(), T);
}
UINT16 EFIAPI CoGet16(UINTN T) {
  return PiGet16(Default(), T);
}
UINT32 EFIAPI CoGet32(UINTN T) {
  return PiGet32(Default(), T);
}
UINT64 EFIAPI CoGet64(UINTN T) {
  return PiGet64(Default(), T);
}
VOID *EFIAPI CoGetPtr(UINTN T) {
  return PiGetPtr(Default(), T);
}
BOOLEAN EFIAPI CoGetBool(UINTN T) {
  return PiGetBool(Default(), T);
}
UINTN EFIAPI CoGetSize(UINTN T) {
  return PiGetSize(Default(), T);
}
EFI_STATUS EFIAPI CoSet8(UINTN T, UINT8 V) {
  return PiSet8(Default(), T, V);
}
EFI_STATUS EFIAPI CoSet16(UINTN T, UINT16 V) {
  return PiSet16(Default(), T, V);
}
EFI_STATUS EFIAPI CoSet32(UINTN T, UINT32 V) {
  return PiSet32(Default(), T, V);
}
EFI_STATUS EFIAPI CoSet64(UINTN T, UINT64 V) {
  return PiSet64(Default(), T, V);
}
EFI_STATUS EFIAPI CoSetPtr(UINTN T, UINTN *S, VOID *B) {
  return PiSetPtr(Default(), T, S, B);
}
EFI_STATUS EFIAPI CoSetBool(UINTN T, BOOLEAN V) {
  return PiSetBool(Default(), T, V);
}
EFI_STATUS EFIAPI CoCallbackOnSet(CONST EFI_GUID *G, UINTN T, PCD_PROTOCOL_CALLBACK F) {
  // A null GUID means the default space here, whereas PiCallbackOnSet passes null on and gets
  // EFI_INVALID_PARAMETER.
  return A() ? A()->CallbackOnSet(G ? G : Default(), T, (void *)F, false) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI CoCancelCallback(CONST EFI_GUID *G, UINTN T, PCD_PROTOCOL_CALLBACK F) {
  return A() ? A()->CallbackOnSet(G ? G : Default(), T, (void *)F, true) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI CoGetNextToken(CONST EFI_GUID *G, UINTN *T) {
  return PiGetNextToken(G ? G : Default(), T);
}

// These are type tags as much as sizes: a boolean takes one byte but reports 0 to differ from u8,
// and a pointer token reports the largest size_t, which matches none of the widths 0, 1, 2, 4 and
// 8 that the numeric calls pass.
size_t WidthOf(Pcd::Type t) {
  switch (t) {
  case Pcd::Type::kU8:
    return 1;
  case Pcd::Type::kU16:
    return 2;
  case Pcd::Type::kU32:
    return 4;
  case Pcd::Type::kU64:
    return 8;
  case Pcd::Type::kBool:
    return 0;
  case Pcd::Type::kPtr:
    return ~(size_t)0;
  }
  return 0;
}

} // namespace

Pcd::Pcd() {
  pi_.proto = {PiSetSku,  PiGet8,    PiGet16,         PiGet32,          PiGet64,        PiGetPtr,
               PiGetBool, PiGetSize, PiSet8,          PiSet16,          PiSet32,        PiSet64,
               PiSetPtr,  PiSetBool, PiCallbackOnSet, PiCancelCallback, PiGetNextToken, PiGetNextTokenSpace};
  pi_.self = this;
  core_.proto = {PiSetSku,
                 CoGet8,
                 CoGet16,
                 CoGet32,
                 CoGet64,
                 CoGetPtr,
                 CoGetBool,
                 CoGetSize,
                 PiGet8,
                 PiGet16,
                 PiGet32,
                 PiGet64,
                 PiGetPtr,
                 PiGetBool,
                 PiGetSize,
                 CoSet8,
                 CoSet16,
                 CoSet32,
                 CoSet64,
                 CoSetPtr,
                 CoSetBool,
                 PiSet8,
                 PiSet16,
                 PiSet32,
                 PiSet64,
                 PiSetPtr,
                 PiSetBool,
                 CoCallbackOnSet,
                 CoCancelCallback,
                 CoGetNextToken,
                 PiGetNextTokenSpace};
  core_.self = this;
  g_active = this;
  spaces_[Key(gDefaultSpace)] = gDefaultSpace;
}

Pcd::~Pcd() {
  // The check keeps the destruction of an older database from disconnecting a newer one.
  if (g_active == this) {
    g_active = nullptr;
  }
}

void Pcd::Activate() {
  g_active = this;
}

// The raw bytes of the GUID, with an explicit length because they may contain zeros. Maps keyed
// this way sort by those bytes, not by the printed GUID.
std::string Pcd::Key(const EFI_GUID &g) {
  return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

// A numeric token takes its size from its type, and its value is cut or zero-padded to fit. A
// pointer token keeps the length of its value as its size and reserves the larger of that and
// max_size: 3 bytes with max_size 16 give size 3 and 16 stored bytes, with max_size 0 just 3.
void Pcd::Define(const EFI_GUID &space, UINTN token, Type type, std::vector<uint8_t> value, size_t max_size) {
  Token t;
  t.type = type;
  size_t w = WidthOf(type);
  if (type == Type::kPtr) {
    t.size = value.size();
    t.max_size = max_size > value.size() ? max_size : value.size();
  } else {
    t.size = w ? w : 1;
    t.max_size = t.size;
  }
  value.resize(t.max_size, 0);
  t.value = std::move(value);
  // Redefining a token replaces its storage, so a pointer obtained earlier from GetPtr must not be
  // used afterwards.
  tokens_[{Key(space), token}] = std::move(t);
  spaces_[Key(space)] = space;
}

const Pcd::Token *Pcd::Find(const EFI_GUID &space, UINTN token) const {
  auto it = tokens_.find({Key(space), token});
  return it == tokens_.end() ? nullptr : &it->second;
}

Pcd::Token *Pcd::FindMutable(const EFI_GUID &space, UINTN token) {
  auto it = tokens_.find({Key(space), token});
  return it == tokens_.end() ? nullptr : &it->second;
}

// Assembles up to eight bytes, lowest first: 34 12 gives 0x1234. A pointer token yields the number
// formed by its first bytes.
uint64_t Pcd::Value(const EFI_GUID &space, UINTN token) const {
  const Token *t = Find(space, token);
  if (!t) {
    return 0;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < t->size && i < 8; ++i) {
    v |= (uint64_t)t->value[i] << (8 * i);
  }
  return v;
}

// A described failure or a null space returns 0 before any lookup, so neither is reported as a
// problem.
uint64_t Pcd::GetNumber(const EFI_GUID *space, UINTN token, size_t width, const char *member) {
  EFI_STATUS st;
  if (faults_.Failing(member, &st) || !space) {
    return 0;
  }
  const Token *t = Find(*space, token);
  size_t have = t ? WidthOf(t->type) : 0;
  if (!t || have != width) {
    // A real PCD driver asserts here; the boot goes on with 0 and the trace shows the misuse.
    if (fw_) {
      fw_->Problem(std::string("Pcd") + member, {{"space", GuidText(*space)},
                                                 {"token", Hex(token)},
                                                 {"problem", t ? "token has another type" : "no such token"}});
    }
    return 0;
  }
  return Value(*space, token);
}

// Hands out the stored bytes themselves, whatever the token's type. Writing through the pointer
// changes the token without a log entry or a callback.
VOID *Pcd::GetPtr(const EFI_GUID *space, UINTN token) {
  EFI_STATUS st;
  if (faults_.Failing("GetPtr", &st) || !space) {
    return nullptr;
  }
  Token *t = FindMutable(*space, token);
  return t ? t->value.data() : nullptr;
}

// Counts the bytes in use, not the capacity; 0 means a null space or an unknown token, or an empty
// pointer token.
UINTN Pcd::GetSize(const EFI_GUID *space, UINTN token) {
  if (!space) {
    return 0;
  }
  const Token *t = Find(*space, token);
  return t ? t->size : 0;
}

// Callbacks run in the order they were registered and get the token's live bytes, so what they
// write there changes the stored value. One registered twice runs twice.
void Pcd::Notify(const EFI_GUID &space, UINTN token, Token &t) {
  for (const Callback &c : callbacks_) {
    if (c.token == token && std::memcmp(&c.space, &space, sizeof space) == 0) {
      reinterpret_cast<EFI_PCD_PROTOCOL_CALLBACK>(c.fn)(&space, token, t.value.data(), t.size);
    }
  }
}

EFI_STATUS Pcd::SetNumber(const EFI_GUID *space, UINTN token, size_t width, uint64_t value, const char *member) {
  EFI_STATUS st = EFI_SUCCESS;
  // A null space is refused before the log, since a record needs a GUID.
  if (!space) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> bytes;
  // Lowest byte first: 0x1234 with width 2 becomes 34 12. A boolean has width 0 but still produces
  // one byte.
  for (size_t i = 0; i < (width ? width : 1); ++i) {
    bytes.push_back((uint8_t)(value >> (8 * i)));
  }
  Token *t = FindMutable(*space, token);
  // The empty branch is deliberate: Failing has put the described status in st, and the value must
  // stay untouched.
  if (faults_.Failing(member, &st)) {
  } else if (!t) {
    st = EFI_NOT_FOUND;
  } else if (WidthOf(t->type) != width) {
    st = EFI_INVALID_PARAMETER;
  } else {
    std::copy(bytes.begin(), bytes.end(), t->value.begin());
  }
  // Refused sets are logged too, with the bytes that were asked for and the status returned.
  sets_.push_back({*space, token, bytes, st});
  if (fw_) {
    fw_->Record(std::string("Pcd") + member,
                {{"space", GuidText(*space)}, {"token", Hex(token)}, {"value", Hex(value)}}, st);
  }
  // Runs after the store and the log entry, so callbacks see the new value and any set they make
  // is logged after this one.
  if (st == EFI_SUCCESS) {
    Notify(*space, token, *t);
  }
  return st;
}

EFI_STATUS Pcd::SetPtr(const EFI_GUID *space, UINTN token, UINTN *size, const VOID *buffer) {
  EFI_STATUS st = EFI_SUCCESS;
  // A null buffer is accepted only with size 0, which empties the token.
  if (!space || !size || (!buffer && *size)) {
    return EFI_INVALID_PARAMETER;
  }
  Token *t = FindMutable(*space, token);
  // Copied before the token is touched: the buffer may be the pointer GetPtr returned, and the
  // fill below would wipe it before it was read.
  std::vector<uint8_t> bytes((const uint8_t *)buffer, (const uint8_t *)buffer + *size);
  if (faults_.Failing("SetPtr", &st)) {
  } else if (!t) {
    st = EFI_NOT_FOUND;
  } else if (t->type != Type::kPtr) {
    st = EFI_INVALID_PARAMETER;
  } else if (*size > t->max_size) {
    *size = t->max_size;
    // The caller learns the capacity through *size: 20 bytes offered to a token with room for 16
    // fail and leave 16 there.
    st = EFI_INVALID_PARAMETER;
  } else {
    // Clears the tail a longer earlier value may have left. The vector keeps its length, so
    // pointers from GetPtr stay valid across SetPtr.
    std::fill(t->value.begin(), t->value.end(), 0);
    std::copy(bytes.begin(), bytes.end(), t->value.begin());
    t->size = bytes.size();
  }
  sets_.push_back({*space, token, bytes, st});
  if (st == EFI_SUCCESS) {
    Notify(*space, token, *t);
  }
  return st;
}

// The token must exist for both actions. Registering does not look for duplicates, and cancelling
// removes just the first match, so each registration needs its own cancel.
EFI_STATUS Pcd::CallbackOnSet(const EFI_GUID *space, UINTN token, void *fn, bool cancel) {
  if (!fn || !space) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Find(*space, token)) {
    return EFI_NOT_FOUND;
  }
  if (!cancel) {
    callbacks_.push_back({*space, token, fn});
    return EFI_SUCCESS;
  }
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (it->fn == fn && it->token == token && std::memcmp(&it->space, space, sizeof *space) == 0) {
      callbacks_.erase(it);
      // Returning at once matters because erase has invalidated the iterator.
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS Pcd::GetNextToken(const EFI_GUID *space, UINTN *token) {
  if (!token) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID &g = space ? *space : gDefaultSpace;
  std::string k = Key(g);
  auto it = tokens_.lower_bound({k, 0});
  if (*token != 0) {
    auto cur = tokens_.find({k, *token});
    if (cur == tokens_.end()) {
      return EFI_NOT_FOUND;
    }
    it = std::next(cur);
  }
  if (it == tokens_.end() || it->first.first != k) {
    if (*token == 0) {
      return EFI_NOT_FOUND;
    }
    *token = 0; // past the last token
    return EFI_SUCCESS;
  }
  *token = it->first.second;
  return EFI_SUCCESS;
}

EFI_STATUS Pcd::GetNextTokenSpace(const EFI_GUID **space) {
  if (!space) {
    return EFI_INVALID_PARAMETER;
  }
  // The default space is not listed: only named token spaces are.
  std::vector<const EFI_GUID *> named;
  for (auto &s : spaces_) {
    if (s.first != Key(gDefaultSpace)) {
      named.push_back(&s.second);
    }
  }
  if (!*space) {
    *space = named.empty() ? nullptr : named.front();
    return EFI_SUCCESS;
  }
  for (size_t i = 0; i < named.size(); ++i) {
    if (std::memcmp(named[i], *space, sizeof(EFI_GUID)) == 0) {
      *space = i + 1 < named.size() ? named[i + 1] : nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

} // namespace sim::platform
