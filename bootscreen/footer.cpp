// The footer prompt: the setup key's name from "SetupHotKey", or the exit prompt.
#include "bootscreen/internal.h"

namespace {

CONST EFI_GUID gScreenVariableGuid = BOOT_SCREEN_VARIABLE_GUID;

#define SCAN_F2        0x0C
#define KEY_NAME_CHARS 4

struct KeyName {
  UINT16 ScanCode;
  CONST CHAR16 *Name;
};
CONST KeyName kKeyNames[] = {
    {0x0B, u"F1"}, {0x0C, u"F2"}, {0x0D, u"F3"},  {0x0E, u"F4"},  {0x0F, u"F5"},  {0x10, u"F6"},  {0x11, u"F7"},
    {0x12, u"F8"}, {0x13, u"F9"}, {0x14, u"F10"}, {0x15, u"F11"}, {0x16, u"F12"}, {0x17, u"ESC"},
};

// The setup key; a variable that is absent or not exactly two bytes counts as F2.
UINT16 SetupScanCode(VOID) {
  UINT16 code = 0;
  UINTN size = sizeof(code);
  UINT32 attributes = 0;
  if (EFI_ERROR(
          gRuntimeServices->GetVariable(SETUP_HOTKEY_VARIABLE_NAME, &gScreenVariableGuid, &attributes, &size, &code)) ||
      size != sizeof(code)) {
    return SCAN_F2;
  }
  return code;
}

VOID AddFooter(CONST CHAR16 *Text) {
  AddScreenLine(Text, nullptr, REGION_FOOTER);
}

} // namespace

EFI_STATUS ScanCodeToKeyName(UINT16 ScanCode, CHAR16 *Name) {
  for (CONST KeyName &k : kKeyNames) {
    if (k.ScanCode == ScanCode) {
      return WideStrCopyBounded(Name, KEY_NAME_CHARS, k.Name);
    }
  }
  return EFI_INVALID_PARAMETER;
}

CHAR16 *WithKeyName(CONST CHAR16 *Prompt, CONST CHAR16 *Name) {
  CHAR16 *open = WideStrFind(Prompt, u"<");
  if (open == nullptr) {
    return nullptr;
  }
  // The name takes the place of the two characters after "<" (fewer at the end of the text);
  // a longer name widens the gap.
  UINTN length = WideStrLen(Prompt);
  UINTN head = (UINTN)(open - Prompt) + 1;
  UINTN tail = head + 2 <= length ? head + 2 : length;
  UINTN nameLength = WideStrLen(Name);
  UINTN capacity = head + nameLength + (length - tail) + 1;
  CHAR16 *text = (CHAR16 *)PoolAllocZero(capacity * sizeof(CHAR16));
  if (text == nullptr) {
    return nullptr;
  }
  MemCopy(text, Prompt, head * sizeof(CHAR16));
  MemCopy(text + head, Name, nameLength * sizeof(CHAR16));
  MemCopy(text + head + nameLength, Prompt + tail, (length - tail) * sizeof(CHAR16));
  return text;
}

VOID ShowFooterPrompt(UINT64 PromptKind) {
  if (PromptKind == 1) {
    CHAR16 *text = HiiFetchString(STR_EXIT_PROMPT, nullptr);
    if (text != nullptr) {
      AddFooter(text);
      PoolFree(text);
    }
    return;
  }
  if (PromptKind != 0) {
    return;
  }
  CHAR16 *prompt = HiiFetchString(STR_SETUP_PROMPT, nullptr);
  if (prompt == nullptr) {
    return;
  }
  CHAR16 *name = (CHAR16 *)PoolAllocZero(KEY_NAME_CHARS * sizeof(CHAR16));
  if (name != nullptr && !EFI_ERROR(ScanCodeToKeyName(SetupScanCode(), name))) {
    // A prompt without "<" is shown as it is.
    CHAR16 *text = WithKeyName(prompt, name);
    AddFooter(text != nullptr ? text : prompt);
    PoolFree(text);
  }
  PoolFree(name);
  PoolFree(prompt);
}
