// The summary from the Framework Data Hub, for a firmware without SMBIOS: the same lines, with
// the values the processor, cache, memory and miscellaneous subclass records give.
#include "bootscreen/internal.h"
#include "uefi/protocol/data_hub.h"

namespace {

CONST EFI_GUID gDataHubGuid = EFI_DATA_HUB_PROTOCOL_GUID;
CONST EFI_GUID gProcessorSubclassGuid = EFI_PROCESSOR_SUBCLASS_GUID;
CONST EFI_GUID gCacheSubclassGuid = EFI_CACHE_SUBCLASS_GUID;
CONST EFI_GUID gMemorySubclassGuid = EFI_MEMORY_SUBCLASS_GUID;
CONST EFI_GUID gMiscSubclassGuid = EFI_MISC_SUBCLASS_GUID;

#define RECORD_TYPE_PROCESSOR_VERSION  3
#define RECORD_TYPE_CACHE_SIZE         1
#define RECORD_TYPE_MEMORY_ARRAY_START 4
#define RECORD_TYPE_MISC_BIOS_VENDOR   2
// Record fields start behind both headers; offsets passed to Token count from here.
#define DATA_OFFSET                    (sizeof(EFI_DATA_RECORD_HEADER) + sizeof(EFI_SUBCLASS_TYPE1_HEADER))

struct HUB_TEXTS {
  CHAR16 *Processor;
  CHAR16 *Cache;
  CHAR16 *Memory;
  CHAR16 *Version;
  CHAR16 *Date;
};

// A later matching record replaces the text an earlier one gave, even with none of its own
// (a string that cannot be fetched).
VOID Replace(CHAR16 **Slot, CHAR16 *Text) {
  PoolFree(*Slot);
  *Slot = Text;
}

// Data record tokens are looked up in the driver's own string package.
CHAR16 *TokenText(CONST UINT8 *Data, UINTN Offset) {
  return HiiFetchString(ReadLe16(Data + Offset), nullptr);
}

VOID ApplyRecord(CONST EFI_DATA_RECORD_HEADER *Record, HUB_TEXTS *Out) {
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
  if (GuidEqual(guid, &gProcessorSubclassGuid) && sub->RecordType == RECORD_TYPE_PROCESSOR_VERSION &&
      sub->Instance == 1 && available >= 2) {
    Replace(&Out->Processor, TokenText(data, 0));
  }
  if (GuidEqual(guid, &gCacheSubclassGuid) && sub->RecordType == RECORD_TYPE_CACHE_SIZE && sub->SubInstance == 2 &&
      sub->Instance == 1 && available >= 4) {
    UINT16 value = ReadLe16(data);
    UINT16 exponent = ReadLe16(data + 2);
    if (value != 0 && exponent < 32) {
      UINT64 bytes = (UINT64)value << exponent;
      Replace(&Out->Cache, SizeText(bytes / 1024, u" KB"));
    }
  }
  if (GuidEqual(guid, &gMemorySubclassGuid) && sub->RecordType == RECORD_TYPE_MEMORY_ARRAY_START && available >= 16) {
    UINT64 start = ReadLe64(data);
    UINT64 end = ReadLe64(data + 8);
    if (end > start) {
      UINT64 span = end - start; // bytes - 1
      UINT64 megabytes = (span >> 20) + (((span & 0xFFFFF) + 1) >> 20);
      Replace(&Out->Memory, SizeText(megabytes, u" MB"));
    }
  }
  if (GuidEqual(guid, &gMiscSubclassGuid) && sub->RecordType == RECORD_TYPE_MISC_BIOS_VENDOR && available >= 6) {
    Replace(&Out->Version, TokenText(data, 2));
    Replace(&Out->Date, TokenText(data, 4));
  }
}

// The label and its value in one line: the value after the label, or before it (sizes: the
// number and its unit come first).
VOID AddLabelLine(UINT16 LabelId, CONST CHAR16 *Value, BOOLEAN ValueFirst, UINT64 Region) {
  CHAR16 *label = HiiFetchString(LabelId, nullptr);
  if (label == nullptr) {
    return;
  }
  if (ValueFirst) {
    AddScreenLine(Value, label, Region);
  } else {
    AddScreenLine(label, Value, Region);
  }
  PoolFree(label);
}

} // namespace

EFI_STATUS ShowDataHubSummary(UINT64 PromptKind) {
  HUB_TEXTS texts = {nullptr, nullptr, nullptr, nullptr, nullptr};
  EFI_DATA_HUB_PROTOCOL *hub = nullptr;
  EFI_STATUS status = gBootServices->LocateProtocol(&gDataHubGuid, nullptr, (VOID **)&hub);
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
      ApplyRecord(record, &texts);
    }
    if (count == 0) {
      break;
    }
  }

  AddBannerLines();
  ShowFooterPrompt(PromptKind);
  AddLabelLine(STR_BUILD_TIME, texts.Date, FALSE, REGION_HEADER);
  AddLabelLine(STR_CPU, texts.Processor, FALSE, REGION_BODY);
  AddLabelLine(STR_SYSTEM_RAM, texts.Memory, TRUE, REGION_BODY);
  AddLabelLine(STR_L2_CACHE, texts.Cache, TRUE, REGION_BODY);
  AddLabelLine(STR_SYSTEM_BIOS_SHADOWED, nullptr, FALSE, REGION_BODY);
  AddLabelLine(STR_VIDEO_BIOS_SHADOWED, nullptr, FALSE, REGION_BODY);
  AddLabelLine(STR_BIOS_VERSION, texts.Version, FALSE, REGION_BODY);

  CHAR16 *all[] = {texts.Processor, texts.Cache, texts.Memory, texts.Version, texts.Date};
  for (CHAR16 *t : all) {
    PoolFree(t);
  }
  return EFI_SUCCESS;
}
