// Framework Data Hub of a firmware without SMBIOS: a log of subclass data records.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/faults.h"
#include "uefi/protocol/data_hub.h"

namespace sim::services {

class DataHub {
public:
  DataHub();
  DataHub(const DataHub &) = delete;
  DataHub &operator=(const DataHub &) = delete;
  EFI_DATA_HUB_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }

  struct Record {
    EFI_GUID subclass{};
    uint64_t record_class = EFI_DATA_RECORD_CLASS_DATA;
    uint32_t record_type = 0;
    uint16_t instance = 1, sub_instance = 0;
    std::vector<uint8_t> data; // after the subclass header
  };
  // Logs a record: the 72-byte record header, the 16-byte subclass header, the data.
  void Add(const Record &r);
  size_t size() const {
    return records_.size();
  }

  EFI_STATUS GetNextRecord(UINT64 *count, EFI_EVENT *filter, EFI_DATA_RECORD_HEADER **record);

private:
  struct Wrap {
    EFI_DATA_HUB_PROTOCOL proto;
    DataHub *self;
  };
  friend struct DataHubAccess;
  Wrap wrap_;
  // Each record in its own buffer of exactly RecordSize bytes, so a read past it is caught.
  std::vector<std::vector<uint8_t>> records_;
  ServiceFaults faults_;
};

} // namespace sim::services
