// The summary from the Framework Data Hub, for a firmware without SMBIOS: the same lines, with
// the values the processor, cache, memory and miscellaneous subclass records give.
#include "bootscreen/internal.h"
#include "uefi/protocol/data_hub.h"

namespace {

CONST EFI_GUID kDataHub = EFI_DATA_HUB_PROTOCOL_GUID;
CONST EFI_GUID kProcessorSubclass = EFI_PROCESSOR_SUBCLASS_GUID;
CONST EFI_GUID kCacheSubclass = EFI_CACHE_SUBCLASS_GUID;
CONST EFI_GUID kMemorySubclass = EFI_MEMORY_SUBCLASS_GUID;
CONST EFI_GUID kMiscSubclass = EFI_MISC_SUBCLASS_GUID;

#define RECORD_TYPE_PROCESSOR_VERSION  3
#define RECORD_TYPE_CACHE_SIZE         1
#define RECORD_TYPE_MEMORY_ARRAY_START 4
#define RECORD_TYPE_MISC_BIOS_VENDOR   2
#define DATA_OFFSET                    (sizeof(EFI_DATA_RECORD_HEADER) + sizeof(EFI_SUBCLASS_TYPE1_HEADER))

UINT16 Read16(CONST UINT8 *p) {
  return (UINT16)(p[0] | (p[1] << 8));
}
UINT64 Read64(CONST UINT8 *p) {
  UINT64 v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

struct Texts {
  CHAR16 *Processor;
  CHAR16 *Cache;
  CHAR16 *Memory;
  CHAR16 *Version;
  CHAR16 *Date;
};

// A later matching record replaces the text an earlier one gave, even with none of its own
// (a string that cannot be fetched).
VOID Replace(CHAR16 **Slot, CHAR16 *Text) {
  if (*Slot != nullptr) {
    PoolFree(*Slot);
  }
  *Slot = Text;
}

// Data record tokens are looked up in the driver's own string package.
CHAR16 *Token(CONST UINT8 *Data, UINTN Offset) {
  return HiiFetchString(Read16(Data + Offset), nullptr);
}

VOID Apply(CONST EFI_DATA_RECORD_HEADER *Record, Texts *Out) {
  if (Record->DataRecordClass != EFI_DATA_RECORD_CLASS_DATA) {
    return;
  }
  if (Record->RecordSize < DATA_OFFSET) {
    return;
  }
  CONST EFI_SUBCLASS_TYPE1_HEADER *sub = (CONST EFI_SUBCLASS_TYPE1_HEADER *)(Record + 1);
  CONST UINT8 *data = (CONST UINT8 *)Record + DATA_OFFSET;
  UINTN available = Record->RecordSize - DATA_OFFSET;
  CONST EFI_GUID *guid = &Record->DataRecordGuid;

  // Each record is used only when it holds every field read from it.
  if (GuidEqual(guid, &kProcessorSubclass) && sub->RecordType == RECORD_TYPE_PROCESSOR_VERSION && sub->Instance == 1 &&
      available >= 2) {
    Replace(&Out->Processor, Token(data, 0));
  }
  if (GuidEqual(guid, &kCacheSubclass) && sub->RecordType == RECORD_TYPE_CACHE_SIZE && sub->SubInstance == 2 &&
      sub->Instance == 1 && available >= 4) {
    UINT16 value = Read16(data);
    UINT16 exponent = Read16(data + 2);
    if (value != 0 && exponent < 32) {
      UINT64 bytes = (UINT64)value << exponent;
      Replace(&Out->Cache, SizeText(bytes / 1024, u" KB"));
    }
  }
  if (GuidEqual(guid, &kMemorySubclass) && sub->RecordType == RECORD_TYPE_MEMORY_ARRAY_START && available >= 16) {
    UINT64 start = Read64(data);
    UINT64 end = Read64(data + 8);
    if (end > start) {
      UINT64 span = end - start; // bytes - 1
      UINT64 megabytes = (span >> 20) + (((span & 0xFFFFF) + 1) >> 20);
      Replace(&Out->Memory, SizeText(megabytes, u" MB"));
    }
  }
  if (GuidEqual(guid, &kMiscSubclass) && sub->RecordType == RECORD_TYPE_MISC_BIOS_VENDOR && available >= 6) {
    Replace(&Out->Version, Token(data, 2));
    Replace(&Out->Date, Token(data, 4));
  }
}

VOID AddLine(UINT16 LabelId, CONST CHAR16 *Before, CONST CHAR16 *After, UINT64 Region) {
  CHAR16 *label = HiiFetchString(LabelId, nullptr);
  if (label == nullptr) {
    return;
  }
  if (Before != nullptr) {
    AddScreenLine(Before, label, Region);
  } else {
    AddScreenLine(label, After, Region);
  }
  PoolFree(label);
}

} // namespace

EFI_STATUS ShowDataHubSummary(UINT64 PromptKind) {
  Texts texts = {nullptr, nullptr, nullptr, nullptr, nullptr};
  EFI_DATA_HUB_PROTOCOL *hub = nullptr;
  EFI_STATUS status = gBootServices->LocateProtocol(&kDataHub, nullptr, (VOID **)&hub);
  if (EFI_ERROR(status) || hub == nullptr) {
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }

  UINT64 count = 0;
  for (;;) {
    EFI_DATA_RECORD_HEADER *record = nullptr;
    if (EFI_ERROR(hub->GetNextRecord(hub, &count, nullptr, &record))) {
      break;
    }
    if (record != nullptr) {
      Apply(record, &texts);
    }
    if (count == 0) {
      break;
    }
  }

  AddBannerLines();
  ShowFooterPrompt(PromptKind);
  AddLine(STR_BUILD_TIME, nullptr, texts.Date, REGION_HEADER);
  AddLine(STR_CPU, nullptr, texts.Processor, REGION_BODY);
  AddLine(STR_SYSTEM_RAM, texts.Memory != nullptr ? texts.Memory : u"", nullptr, REGION_BODY);
  AddLine(STR_L2_CACHE, texts.Cache != nullptr ? texts.Cache : u"", nullptr, REGION_BODY);
  AddLine(STR_SYSTEM_BIOS_SHADOWED, nullptr, nullptr, REGION_BODY);
  AddLine(STR_VIDEO_BIOS_SHADOWED, nullptr, nullptr, REGION_BODY);
  AddLine(STR_BIOS_VERSION, nullptr, texts.Version, REGION_BODY);

  CHAR16 *all[] = {texts.Processor, texts.Cache, texts.Memory, texts.Version, texts.Date};
  for (CHAR16 *t : all) {
    if (t != nullptr) {
      PoolFree(t);
    }
  }
  return EFI_SUCCESS;
}
