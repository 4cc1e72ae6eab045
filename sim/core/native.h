// Shipped PE32+ driver images run natively inside the host firmware: mapped and relocated by
// the PE loader, their hardware instructions trapped and served by the machine model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/core/firmware.h"
#include "sim/core/pe_loader.h"
#include "sim/machine/instruction.h"

namespace sim {

// A byte change the loader made to the mapped code: an instruction that cannot be made to
// fault (CPUID, PAUSE) replaced by UD2 of the same length, served from the machine model.
struct NativePatch {
  uint32_t rva;
  uint8_t original[2];
  const char *what;
};

class NativeImage {
public:
  ~NativeImage();
  const std::string &name() const {
    return name_;
  }
  uint8_t *base() const {
    return base_;
  }
  size_t size() const {
    return layout_.image_size;
  }
  uint64_t entry() const {
    return (uint64_t)(uintptr_t)base_ + layout_.entry;
  }
  const std::vector<NativePatch> &patches() const {
    return patches_;
  }
  // What loading changed in the mapping, for the report.
  NativeLoad Changes(const std::string &file, uint64_t file_bytes) const;
  // The image was unloaded: its mapping stays reserved but inaccessible until the boot ends.
  void Unmap();

private:
  friend std::unique_ptr<NativeImage> LoadNativeImage(const std::string &, const uint8_t *, size_t, EFI_STATUS *,
                                                      std::string *);
  friend struct NativeTraps;
  std::string name_;
  uint8_t *base_ = nullptr;
  pe::Layout layout_;
  std::vector<pe::Function> functions_; // sorted by begin
  std::vector<NativePatch> patches_;
  uint32_t fixups_ = 0;
  std::vector<uint8_t> eh_frame_;
  bool registered_ = false;
  bool gone_ = false;
  struct Decoded {
    DecodedInstruction insn;
    bool ok = false, patched = false;
  };
  std::unordered_map<uint32_t, Decoded> decoded_; // by image offset
};

// Memory of an unloaded image, made inaccessible by the caller: whatever reaches it later ends the
// boot with a problem naming the image and who reached it. ForgetGone when it is given back.
void MarkGone(uintptr_t lo, uintptr_t hi, const std::string &name);
void ForgetGone(uintptr_t lo);

// Checks, maps, relocates and prepares a driver file. On refusal returns nullptr with the
// status and a message naming what is wrong.
std::unique_ptr<NativeImage> LoadNativeImage(const std::string &name, const uint8_t *file, size_t size,
                                             EFI_STATUS *status, std::string *why);

// Call frame information for the image's functions, built from its x64 unwind data, so that a
// reset or an Exit thrown by the host firmware unwinds through native frames.
bool BuildEhFrame(const uint8_t *image, const pe::Layout &layout, const std::vector<pe::Function> &functions,
                  std::vector<uint8_t> *out, std::string *why);

// The CPUID and PAUSE instructions of the image's code, found by disassembling each code
// section, replaced by UD2. False when the code does not decode cleanly from every function start.
bool PatchUnfaultable(uint8_t *image, const pe::Layout &layout, const std::vector<pe::Function> &functions,
                      std::vector<NativePatch> *patches, std::string *why);

} // namespace sim
