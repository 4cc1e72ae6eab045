// Framework Data Hub: a log of data records, each a record header, a subclass header and data.
#pragma once

#include <stddef.h>

#include "uefi/base.h"

#define EFI_DATA_HUB_PROTOCOL_GUID                                                                                     \
  EFI_GUID_VALUE(0xae80d021, 0x618e, 0x11d4, 0xbc, 0xd7, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81)

// Data record classes.
#define EFI_DATA_RECORD_CLASS_DEBUG         0x01ull
#define EFI_DATA_RECORD_CLASS_ERROR         0x02ull
#define EFI_DATA_RECORD_CLASS_DATA          0x04ull
#define EFI_DATA_RECORD_CLASS_PROGRESS_CODE 0x08ull

// Subclass GUIDs of the records the platform's data hub carries.
#define EFI_PROCESSOR_SUBCLASS_GUID                                                                                    \
  EFI_GUID_VALUE(0x26fdeb7e, 0xb8af, 0x4ccf, 0xaa, 0x97, 0x02, 0x63, 0x3c, 0xe4, 0x8c, 0xa7)
#define EFI_CACHE_SUBCLASS_GUID                                                                                        \
  EFI_GUID_VALUE(0x7f0013a7, 0xdc79, 0x4b22, 0x80, 0x99, 0x11, 0xf7, 0x5f, 0xdc, 0x82, 0x9d)
#define EFI_MEMORY_SUBCLASS_GUID                                                                                       \
  EFI_GUID_VALUE(0x4e8f4ebb, 0x64b9, 0x4e05, 0x9b, 0x18, 0x4c, 0xfe, 0x49, 0x23, 0x50, 0x97)
#define EFI_MISC_SUBCLASS_GUID                                                                                         \
  EFI_GUID_VALUE(0x772484b2, 0x7482, 0x4b91, 0x9f, 0x9a, 0xad, 0x43, 0xf8, 0x1c, 0x58, 0x81)

struct EFI_DATA_RECORD_HEADER {
  UINT16 Version;
  UINT16 HeaderSize;
  UINT32 RecordSize; // bytes, this header included
  EFI_GUID DataRecordGuid;
  EFI_GUID ProducerName;
  UINT64 DataRecordClass;
  EFI_TIME LogTime;
  UINT64 LogMonotonicCount;
};
static_assert(sizeof(EFI_DATA_RECORD_HEADER) == 72, "data record header layout");
static_assert(offsetof(EFI_DATA_RECORD_HEADER, DataRecordGuid) == 8, "data record header layout");
static_assert(offsetof(EFI_DATA_RECORD_HEADER, DataRecordClass) == 40, "data record header layout");
static_assert(offsetof(EFI_DATA_RECORD_HEADER, LogMonotonicCount) == 64, "data record header layout");

// The subclass header that starts the data of every subclass record.
struct EFI_SUBCLASS_TYPE1_HEADER {
  UINT32 Version;
  UINT32 HeaderSize;
  UINT16 Instance;
  UINT16 SubInstance;
  UINT32 RecordType;
};
static_assert(sizeof(EFI_SUBCLASS_TYPE1_HEADER) == 16, "subclass header layout");
static_assert(offsetof(EFI_SUBCLASS_TYPE1_HEADER, RecordType) == 12, "subclass header layout");

struct EFI_DATA_HUB_PROTOCOL {
  EFI_STATUS(EFIAPI *LogData)
  (EFI_DATA_HUB_PROTOCOL *This, EFI_GUID *DataRecordGuid, EFI_GUID *ProducerName, UINT64 DataRecordClass, VOID *RawData,
   UINT32 RawDataSize);
  // Returns the record after *MonotonicCount (0: the first) and the count of the next one (0: none).
  EFI_STATUS(EFIAPI *GetNextRecord)
  (EFI_DATA_HUB_PROTOCOL *This, UINT64 *MonotonicCount, EFI_EVENT *FilterDriver, EFI_DATA_RECORD_HEADER **Record);
  EFI_STATUS(EFIAPI *RegisterFilterDriver)
  (EFI_DATA_HUB_PROTOCOL *This, EFI_EVENT FilterEvent, EFI_TPL FilterTpl, UINT64 FilterClass,
   EFI_GUID *FilterDataRecordGuid);
  EFI_STATUS(EFIAPI *UnregisterFilterDriver)(EFI_DATA_HUB_PROTOCOL *This, EFI_EVENT FilterEvent);
};
static_assert(sizeof(EFI_DATA_HUB_PROTOCOL) == 32, "Data Hub layout");
