// Platform services the description installs: the text console (a real character grid), text
// input, the HII database and string protocols, and both PCD protocols. Each can be left out
// of a platform, and each member can be made to answer a given failure status.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uefi/protocol/console.h"
#include "uefi/protocol/hii.h"
#include "uefi/protocol/pcd.h"
#include "uefi/tables.h"

namespace sim {
class Firmware;
}

namespace sim::platform {

// Member name -> the status that member answers instead of doing its work.
class ServiceFaults {
 public:
  void Fail(const std::string &member, EFI_STATUS status) { fail_[member] = status; }
  void Clear() { fail_.clear(); }
  bool Failing(const std::string &member, EFI_STATUS *status) const {
    auto it = fail_.find(member);
    if (it == fail_.end()) return false;
    *status = it->second;
    return true;
  }

 private:
  std::map<std::string, EFI_STATUS> fail_;
};

// ---- Simple Text Output: a character grid with an attribute per cell ----

class Console {
 public:
  struct Mode {
    uint32_t columns = 0, rows = 0;  // 0 x 0: a mode number the console does not support
  };
  struct Cell {
    char16_t ch = u' ';
    uint8_t attr = 0x07;
    bool wide_tail = false;  // right half of a wide glyph
  };
  // Mode 0 must be 80 x 25.
  explicit Console(std::vector<Mode> modes = {{80, 25}, {80, 50}, {100, 31}});
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol() { return &wrap_.proto; }
  static Console *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *p);
  ServiceFaults &faults() { return faults_; }
  void SetFirmware(Firmware *fw) { fw_ = fw; }

  uint32_t columns() const { return cols_; }
  uint32_t rows() const { return rows_; }
  const Cell &At(uint32_t column, uint32_t row) const { return grid_.at(row * cols_ + column); }
  int32_t cursor_column() const { return mode_.CursorColumn; }
  int32_t cursor_row() const { return mode_.CursorRow; }
  int32_t attribute() const { return mode_.Attribute; }
  int32_t mode_number() const { return mode_.Mode; }
  // One row as UTF-8, trailing blanks dropped.
  std::string RowText(uint32_t row) const;
  // The grid as UTF-8, one line per row.
  std::string Text() const;
  // Attributes as two hexadecimal digits per cell, one line per row.
  std::string AttributeText() const;
  uint64_t scrolls() const { return scrolls_; }

  // The protocol members (also callable directly by tests).
  EFI_STATUS Reset(bool extended);
  EFI_STATUS OutputString(const char16_t *s);
  EFI_STATUS QueryMode(UINTN mode, UINTN *columns, UINTN *rows);
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(bool visible);

 private:
  struct Wrap {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL proto;
    Console *self;
  };
  void Resize(uint32_t cols, uint32_t rows);
  void LineFeed();
  void Put(char16_t ch, bool wide);
  bool Fails(const char *member, EFI_STATUS *st) const { return faults_.Failing(member, st); }

  Wrap wrap_;
  SIMPLE_TEXT_OUTPUT_MODE mode_;
  std::vector<Mode> modes_;
  uint32_t cols_ = 0, rows_ = 0;
  std::vector<Cell> grid_;
  bool pending_wrap_ = false;  // a glyph was written in the last column
  bool wide_ = false;          // 0xFFF1 seen (until 0xFFF0)
  uint64_t scrolls_ = 0;
  ServiceFaults faults_;
  Firmware *fw_ = nullptr;
};

// ---- Simple Text Input: keys queued by the platform ----

class TextInput {
 public:
  TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *protocol() { return &wrap_.proto; }
  ServiceFaults &faults() { return faults_; }
  // Creates WaitForKey in the firmware (needed before WaitForEvent on it).
  void Attach(Firmware &fw);
  void Queue(EFI_INPUT_KEY key) { keys_.push_back(key); }
  size_t pending() const { return keys_.size(); }
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *key);

 private:
  friend struct TextInputAccess;
  struct Wrap {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL proto;
    TextInput *self;
  };
  Wrap wrap_;
  std::deque<EFI_INPUT_KEY> keys_;
  ServiceFaults faults_;
  Firmware *fw_ = nullptr;
};

// ---- HII database and HII string ----

class Hii {
 public:
  Hii();
  Hii(const Hii &) = delete;
  Hii &operator=(const Hii &) = delete;
  EFI_HII_DATABASE_PROTOCOL *database() { return &db_.proto; }
  EFI_HII_STRING_PROTOCOL *strings() { return &str_.proto; }
  ServiceFaults &faults() { return faults_; }
  void SetFirmware(Firmware *fw) { fw_ = fw; }

  // Package lists as registered, for reports and tests.
  struct StringTable {
    std::string language;
    std::map<uint16_t, std::u16string> strings;
  };
  struct PackageList {
    EFI_GUID guid;
    EFI_HANDLE driver;
    std::vector<uint8_t> bytes;
    std::vector<StringTable> tables;  // one per string package, in order
  };
  const std::vector<std::unique_ptr<PackageList>> &lists() const { return lists_; }
  const PackageList *Find(EFI_HII_HANDLE handle) const;

  // Decodes one string package (header included); false for a malformed one.
  static bool DecodeStringPackage(const uint8_t *pkg, size_t size, StringTable *out);

  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver, EFI_HII_HANDLE *handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS GetString(const CHAR8 *language, EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING string,
                       UINTN *size);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size);

 private:
  struct DbWrap {
    EFI_HII_DATABASE_PROTOCOL proto;
    Hii *self;
  };
  struct StrWrap {
    EFI_HII_STRING_PROTOCOL proto;
    Hii *self;
  };
  PackageList *FindMutable(EFI_HII_HANDLE handle);
  DbWrap db_;
  StrWrap str_;
  std::vector<std::unique_ptr<PackageList>> lists_;
  ServiceFaults faults_;
  Firmware *fw_ = nullptr;

 public:
  static Hii *FromDb(const EFI_HII_DATABASE_PROTOCOL *p) { return reinterpret_cast<const DbWrap *>(p)->self; }
  static Hii *FromStr(const EFI_HII_STRING_PROTOCOL *p) { return reinterpret_cast<const StrWrap *>(p)->self; }
};

// ---- PCD: the PI protocol (token space GUID + token) and the core's (token number) ----

class Pcd {
 public:
  // Tokens of the core's protocol without a token space live in the default space (all zeros).
  static constexpr EFI_GUID kDefaultSpace = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  enum class Type { kU8, kU16, kU32, kU64, kBool, kPtr };
  struct Token {
    Type type = Type::kU64;
    std::vector<uint8_t> value;  // current value; kPtr: capacity bytes reserved
    size_t size = 8;             // bytes in use
    size_t max_size = 8;
  };

  Pcd();
  ~Pcd();
  // The PI members carry no This: the active database (the last one created or activated)
  // answers them.
  void Activate();
  Pcd(const Pcd &) = delete;
  Pcd &operator=(const Pcd &) = delete;
  EFI_PCD_PROTOCOL *pi() { return &pi_.proto; }
  PCD_PROTOCOL *core() { return &core_.proto; }
  ServiceFaults &faults() { return faults_; }
  void SetFirmware(Firmware *fw) { fw_ = fw; }

  // Declares a token (or redefines it). Pointer tokens get `max_size` bytes of room.
  void Define(const EFI_GUID &space, UINTN token, Type type, std::vector<uint8_t> value, size_t max_size = 0);
  const Token *Find(const EFI_GUID &space, UINTN token) const;
  uint64_t Value(const EFI_GUID &space, UINTN token) const;  // 0 when absent
  // Every set made through either protocol, in order: (space, token, bytes).
  struct SetRecord {
    EFI_GUID space;
    UINTN token;
    std::vector<uint8_t> value;
    EFI_STATUS status;
  };
  const std::vector<SetRecord> &sets() const { return sets_; }
  const std::map<std::pair<std::string, UINTN>, Token> &tokens() const { return tokens_; }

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
  static Pcd *FromPi(const EFI_PCD_PROTOCOL *p) { return reinterpret_cast<const PiWrap *>(p)->self; }
  static Pcd *FromCore(const PCD_PROTOCOL *p) { return reinterpret_cast<const CoreWrap *>(p)->self; }
};

class Platform;
// The services of the boot that runs or ran last (nullptr when absent).
Console *ConsoleOf(Platform &p);
Pcd *PcdOf(Platform &p);

}  // namespace sim::platform
