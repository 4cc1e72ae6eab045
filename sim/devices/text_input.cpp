// Simple Text Input: keys the description queues, read one at a time.
#include "sim/devices/text_input.h"

#include "sim/core/firmware.h"

namespace sim::platform {

namespace {

// Serves Simple Text Input from a queue of keys. ReadKey turns the protocol pointer back into its
// TextInput and takes the oldest key, while Reset leaves the queue as it is. Attach creates the
// WaitForKey event, whose notify function signals it as long as keys are pending.
EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return This ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

} // namespace

struct TextInputAccess {
  static EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
    if (!This) {
      return EFI_INVALID_PARAMETER;
    }
    // The cast relies on `proto` being the first member of Wrap, so both share one address.
    return reinterpret_cast<TextInput::Wrap *>(This)->self->ReadKeyStroke(Key);
  }
  static VOID EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context) {
    auto *in = static_cast<TextInput *>(Context);
    if (in->pending() && in->fw_) {
      in->fw_->BootServices()->SignalEvent(Event);
    }
  }
};

TextInput::TextInput() {
  wrap_.proto = {InReset, TextInputAccess::ReadKey, nullptr};
  wrap_.self = this;
}

void TextInput::Attach(Firmware &fw) {
  fw_ = &fw;
  EFI_EVENT ev = nullptr;
  if (fw.BootServices()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, TextInputAccess::WaitNotify, this, &ev) ==
      EFI_SUCCESS) {
    wrap_.proto.WaitForKey = ev;
  }
}

EFI_STATUS TextInput::ReadKeyStroke(EFI_INPUT_KEY *key) {
  EFI_STATUS st;
  if (!key) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the queue, so an injected failure does not consume a key.
  if (faults_.Failing("ReadKeyStroke", &st)) {
    return st;
  }
  if (keys_.empty()) {
    return EFI_NOT_READY;
  }
  *key = keys_.front();
  keys_.pop_front();
  return EFI_SUCCESS;
}

} // namespace sim::platform
