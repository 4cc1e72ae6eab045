// Data Hub model: records kept in the order logged, numbered from 1 by monotonic count.
#include "sim/services/data_hub.h"

#include <cstring>

namespace sim::services {

struct DataHubAccess {
  // Valid because proto is the first member of Wrap, so both share one address. Callers must have
  // ruled out a null pointer.
  static DataHub *Self(EFI_DATA_HUB_PROTOCOL *p) {
    return reinterpret_cast<DataHub::Wrap *>(p)->self;
  }
  static EFI_STATUS EFIAPI LogData(EFI_DATA_HUB_PROTOCOL *This, EFI_GUID *, EFI_GUID *, UINT64, VOID *, UINT32) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS st;
    // Records are the platform's; drivers only read them here.
    return Self(This)->faults_.Failing("LogData", &st) ? st : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetNext(EFI_DATA_HUB_PROTOCOL *This, UINT64 *Count, EFI_EVENT *Filter,
                                   EFI_DATA_RECORD_HEADER **Record) {
    return This ? Self(This)->GetNextRecord(Count, Filter, Record) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Register(EFI_DATA_HUB_PROTOCOL *This, EFI_EVENT, EFI_TPL, UINT64, EFI_GUID *) {
    return This ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  // Register above never accepts an event, so there is never one to remove.
  static EFI_STATUS EFIAPI Unregister(EFI_DATA_HUB_PROTOCOL *This, EFI_EVENT) {
    return This ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
};

DataHub::DataHub() {
  wrap_.proto = {DataHubAccess::LogData, DataHubAccess::GetNext, DataHubAccess::Register, DataHubAccess::Unregister};
  wrap_.self = this;
}

// Lays out header, subclass header and data back to back in one buffer. With 4 bytes of data, size
// and RecordSize are 72 + 16 + 4 = 92.
void DataHub::Add(const Record &r) {
  size_t size = sizeof(EFI_DATA_RECORD_HEADER) + sizeof(EFI_SUBCLASS_TYPE1_HEADER) + r.data.size();
  std::vector<uint8_t> bytes(size, 0);
  EFI_DATA_RECORD_HEADER h{};
  h.Version = 0x0100;
  h.HeaderSize = sizeof(EFI_DATA_RECORD_HEADER);
  h.RecordSize = (UINT32)size;
  h.DataRecordGuid = r.subclass;
  h.DataRecordClass = r.record_class;
  // Taken before the record is appended, so the first gets 1 and a record's count is its index
  // plus 1, which GetNextRecord relies on.
  h.LogMonotonicCount = records_.size() + 1;
  EFI_SUBCLASS_TYPE1_HEADER s{};
  s.Version = 0x00010000;
  s.HeaderSize = sizeof(EFI_SUBCLASS_TYPE1_HEADER);
  s.Instance = r.instance;
  s.SubInstance = r.sub_instance;
  s.RecordType = r.record_type;
  std::memcpy(bytes.data(), &h, sizeof h);
  std::memcpy(bytes.data() + sizeof h, &s, sizeof s);
  if (!r.data.empty()) {
    std::memcpy(bytes.data() + sizeof h + sizeof s, r.data.data(), r.data.size());
  }
  // Moving keeps the heap buffer, so record pointers already handed out stay valid when records_
  // grows.
  records_.push_back(std::move(bytes));
}

// With three records, a caller starting at 0 gets record 1 and count 2, then record 2 and count 3,
// then record 3 and count 0. It must stop at that 0, since passing it again starts over.
EFI_STATUS DataHub::GetNextRecord(UINT64 *count, EFI_EVENT *filter, EFI_DATA_RECORD_HEADER **record) {
  EFI_STATUS st;
  if (!count || !record) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.Failing("GetNextRecord", &st)) {
    return st;
  }
  if (filter && *filter) {
    return EFI_INVALID_PARAMETER; // no filter drivers are registered here
  }
  // Count 0 asks for the first record; the answer names the next one, 0 after the last.
  uint64_t index = *count == 0 ? 0 : *count - 1;
  // Also covers an empty log, where a count of 0 gives index 0 and a size of 0. Neither output is
  // written.
  if (index >= records_.size()) {
    return EFI_NOT_FOUND;
  }
  *record = reinterpret_cast<EFI_DATA_RECORD_HEADER *>(records_[index].data());
  *count = index + 1 < records_.size() ? index + 2 : 0;
  return EFI_SUCCESS;
}

} // namespace sim::services
