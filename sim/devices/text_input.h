// Simple Text Input: keys queued by the platform, WaitForKey signalled while any is waiting.
#pragma once

#include <deque>

#include "sim/core/faults.h"
#include "uefi/protocol/console.h"

namespace sim {
class Firmware;
}

namespace sim::platform {

// ---- Simple Text Input: keys queued by the platform ----

class TextInput {
public:
  TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *protocol() {
    return &wrap_.proto;
  }
  ServiceFaults &faults() {
    return faults_;
  }
  // Creates WaitForKey in the firmware (needed before WaitForEvent on it).
  void Attach(Firmware &fw);
  void Queue(EFI_INPUT_KEY key) {
    keys_.push_back(key);
  }
  size_t pending() const {
    return keys_.size();
  }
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

} // namespace sim::platform
