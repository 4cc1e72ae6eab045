// The summary from SMBIOS: banner lines and build date in the header; processor, memory,
// level-2 cache, the shadowing lines and the firmware version in the body.
#include "bootscreen/internal.h"
#include "lib/support/print.h"

namespace {

// Shown whenever the firmware has a release date at all.
CONST CHAR8 kBuildDate[] = "06/01/18";
#define BANNER_YEAR 2017

// SMBIOS structure offsets read here.
#define SMBIOS_TYPE_BIOS                0
#define SMBIOS_TYPE_PROCESSOR           4
#define SMBIOS_TYPE_CACHE               7
#define SMBIOS_TYPE_MEMORY_ARRAY_MAPPED 19
#define BIOS_VERSION_OFFSET             5
#define BIOS_RELEASE_DATE_OFFSET        8
#define PROCESSOR_VERSION_OFFSET        0x10
#define CACHE_CONFIGURATION_OFFSET      5
#define CACHE_INSTALLED_SIZE_OFFSET     9
#define MAPPED_START_OFFSET             4
#define MAPPED_END_OFFSET               8
#define MAPPED_EXTENDED_START_OFFSET    0x0F
#define MAPPED_EXTENDED_END_OFFSET      0x17
#define MAPPED_EXTENDED_LENGTH          0x1F

// The first structure of a type (or, with *Handle kept, the next one); null at the end.
UINT8 *NextOfType(UINT8 Type, EFI_SMBIOS_HANDLE *Handle) {
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  EFI_SMBIOS_TYPE type = Type;
  if (EFI_ERROR(gSmbios->GetNext(gSmbios, Handle, &type, &record, nullptr)) || record == nullptr) {
    return nullptr;
  }
  return (UINT8 *)record;
}

UINT8 *FirstOfType(UINT8 Type) {
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  return NextOfType(Type, &handle);
}

// An SMBIOS string widened into a new value buffer (bytes above 0x7F as Latin-1); null when
// the string number is 0.
CHAR16 *WidenedString(UINT8 *Record, UINT8 Offset) {
  if (Record == nullptr || Record[1] <= Offset) {
    return nullptr;
  }
  UINT8 *cursor = Record;
  CONST CHAR8 *text = GetSmbiosString(&cursor, Record[Offset]);
  if (text == nullptr) {
    return nullptr;
  }
  CHAR16 *value = (CHAR16 *)PoolAllocZero(VALUE_BYTES);
  if (value == nullptr) {
    return nullptr;
  }
  for (UINTN i = 0; i < VALUE_CHARS - 1 && text[i] != 0; ++i) {
    value[i] = (CHAR16)(UINT8)text[i];
  }
  return value;
}

// Megabytes mapped by the first type 19 structure: 64-bit arithmetic, and the extended
// byte addresses when the 32-bit start says they are in use.
UINT64 MappedMegabytes(VOID) {
  UINT8 *record = FirstOfType(SMBIOS_TYPE_MEMORY_ARRAY_MAPPED);
  if (record == nullptr || record[1] < MAPPED_END_OFFSET + 4) {
    return 0;
  }
  UINT32 start = ReadLe32(record + MAPPED_START_OFFSET);
  UINT32 end = ReadLe32(record + MAPPED_END_OFFSET);
  if (start == 0xFFFFFFFFu) {
    if (record[1] < MAPPED_EXTENDED_LENGTH) {
      return 0;
    }
    UINT64 first = ReadLe64(record + MAPPED_EXTENDED_START_OFFSET);
    UINT64 last = ReadLe64(record + MAPPED_EXTENDED_END_OFFSET);
    if (last < first) {
      return 0;
    }
    UINT64 span = last - first; // bytes - 1; the + 1 is folded in without overflow
    return (span >> 20) + (((span & 0xFFFFF) + 1) >> 20);
  }
  if (end < start) {
    return 0;
  }
  UINT64 kilobytes = (UINT64)end - start + 1;
  return kilobytes / 1024;
}

// The level-2 cache size in KB, or null when the table has none.
CHAR16 *CacheText(VOID) {
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  for (UINT8 *record = NextOfType(SMBIOS_TYPE_CACHE, &handle); record != nullptr;
       record = NextOfType(SMBIOS_TYPE_CACHE, &handle)) {
    if (record[1] < CACHE_INSTALLED_SIZE_OFFSET + 2) {
      continue;
    }
    if ((ReadLe16(record + CACHE_CONFIGURATION_OFFSET) & 0x7) != 1) {
      continue;
    }
    UINT16 installed = ReadLe16(record + CACHE_INSTALLED_SIZE_OFFSET);
    UINT64 kilobytes = installed & 0x7FFF;
    if (installed & 0x8000) {
      kilobytes *= 64;
    }
    return SizeText(kilobytes, u" KB");
  }
  return nullptr;
}

VOID AddLabelled(UINT16 LabelId, CONST CHAR16 *Value) {
  CHAR16 *label = HiiFetchString(LabelId, nullptr);
  if (label == nullptr) {
    return;
  }
  AddScreenLine(label, Value, REGION_BODY);
  PoolFree(label);
}

VOID AddWithLabelAfter(CONST CHAR16 *Value, UINT16 LabelId) {
  CHAR16 *label = HiiFetchString(LabelId, nullptr);
  if (label == nullptr) {
    return;
  }
  AddScreenLine(Value, label, REGION_BODY);
  PoolFree(label);
}

VOID FreeText(CHAR16 *Text) {
  PoolFree(Text);
}

} // namespace

CHAR16 *SizeText(UINT64 Value, CONST CHAR16 *Unit) {
  CHAR16 *text = (CHAR16 *)PoolAllocZero(VALUE_BYTES);
  if (text == nullptr) {
    return nullptr;
  }
  // Width 0: no limit, so no digit of a real size is ever cut.
  ValueToWideText(text, 0, (INT64)Value, 0);
  WideStrAppendBounded(text, VALUE_CHARS, Unit);
  return text;
}

CHAR8 *GetSmbiosString(UINT8 **Record, UINT16 StringNumber) {
  if (StringNumber == 0) {
    return nullptr;
  }
  CHAR8 *s = (CHAR8 *)*Record + (*Record)[1];
  for (UINT16 n = 1;; ++n) {
    if (*s == 0) {
      // The set ended before string n: the empty string at its end; the caller moves on to
      // the next structure (after a lone double NUL when the set is empty).
      *Record = (UINT8 *)s + (n == 1 ? 2 : 1);
      return s;
    }
    if (n == StringNumber) {
      return s;
    }
    while (*s != 0) {
      ++s;
    }
    ++s;
  }
}

CHAR16 *WithBannerYear(CONST CHAR16 *Text) {
  CHAR16 *marker = WideStrFind(Text, u"-2");
  if (marker == nullptr) {
    return nullptr;
  }
  UINTN length = WideStrLen(Text);
  CHAR16 *edited = (CHAR16 *)PoolAllocCopy((length + 1) * sizeof(CHAR16), Text);
  if (edited == nullptr) {
    return nullptr;
  }
  CHAR16 year[8];
  UINTN digits = ValueToWideText(year, FMT_ZERO_FILL, BANNER_YEAR, 4);
  // Only what fits before the terminator is overwritten.
  UINTN at = (UINTN)(marker - Text) + 1;
  for (UINTN i = 0; i < digits && at + i < length; ++i) {
    edited[at + i] = year[i];
  }
  return edited;
}

VOID AddBannerLines(VOID) {
  for (UINT16 id = STR_BANNER_FIRST; id <= STR_BANNER_LAST; ++id) {
    CHAR16 *text = HiiFetchString(id, nullptr);
    if (text == nullptr) {
      continue;
    }
    if (id == STR_BANNER_YEAR) {
      CHAR16 *edited = WithBannerYear(text);
      if (edited != nullptr) {
        PoolFree(text);
        text = edited;
      }
    }
    AddScreenLine(text, nullptr, REGION_HEADER);
    PoolFree(text);
  }
}

VOID ShowSmbiosSummary(UINT64 PromptKind) {
  AddBannerLines();
  ShowFooterPrompt(PromptKind);

  UINT8 *bios = FirstOfType(SMBIOS_TYPE_BIOS);
  CHAR16 *date = nullptr;
  if (bios != nullptr && bios[1] > BIOS_RELEASE_DATE_OFFSET && bios[BIOS_RELEASE_DATE_OFFSET] != 0) {
    date = (CHAR16 *)PoolAllocZero(VALUE_BYTES);
    if (date != nullptr) {
      NarrowToWideBounded(kBuildDate, date, VALUE_CHARS);
    }
  }
  CHAR16 *version = WidenedString(FirstOfType(SMBIOS_TYPE_BIOS), BIOS_VERSION_OFFSET);
  CHAR16 *processor = WidenedString(FirstOfType(SMBIOS_TYPE_PROCESSOR), PROCESSOR_VERSION_OFFSET);
  CHAR16 *memory = SizeText(MappedMegabytes(), u" MB");
  CHAR16 *cache = CacheText();

  if (date != nullptr) {
    CHAR16 *label = HiiFetchString(STR_BUILD_TIME, nullptr);
    if (label != nullptr) {
      AddScreenLine(label, date, REGION_HEADER);
      PoolFree(label);
    }
  }
  if (processor != nullptr) {
    AddLabelled(STR_CPU, processor);
  }
  if (memory != nullptr) {
    AddWithLabelAfter(memory, STR_SYSTEM_RAM);
  }
  AddWithLabelAfter(cache != nullptr ? cache : u".", STR_L2_CACHE);
  CHAR16 *shadowed = HiiFetchString(STR_SYSTEM_BIOS_SHADOWED, nullptr);
  if (shadowed != nullptr) {
    AddScreenLine(shadowed, nullptr, REGION_BODY);
    PoolFree(shadowed);
  }
  shadowed = HiiFetchString(STR_VIDEO_BIOS_SHADOWED, nullptr);
  if (shadowed != nullptr) {
    AddScreenLine(shadowed, nullptr, REGION_BODY);
    PoolFree(shadowed);
  }
  // The version line is added even without its label.
  CHAR16 *label = HiiFetchString(STR_BIOS_VERSION, nullptr);
  AddScreenLine(label, version, REGION_BODY);
  FreeText(label);

  FreeText(date);
  FreeText(version);
  FreeText(processor);
  FreeText(memory);
  FreeText(cache);
}
