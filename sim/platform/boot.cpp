// Running the boots in a row over one NV store and one machine, and what a section or step
// asks of the boot in progress.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>

#include "sim/core/debugger.h"
#include "sim/core/firmware.h"
#include "sim/core/observe.h"
#include "sim/machine/machine.h"
#include "sim/platform/platform.h"
#include "sim/platform/internal.h"

namespace sim::platform {

// Plays the configured boots one after another and records what each did. Platform::Run powers on
// the sections, gives each boot a fresh Firmware over the shared machine and NV store, calls the
// sections' hooks around the steps and ends with the report. A reset, halt or hang arrives as an
// exception, and the boot still gets its record. Sections and steps call the Boot methods
// meanwhile; what AddGuidHob and Note do depends on how far Run has come, through hobs_open_ and
// running_step_.
Machine &Boot::machine() {
  return platform_->machine();
}

void Boot::AddGuidHob(const EFI_GUID &guid, const std::vector<uint8_t> &data) {
  if (!hobs_open_) {
    Note("HOB " + GuidText(guid) + " added after the HOB list was finished; ignored");
    return;
  }
  hobs_.push_back({guid, data});
  firmware_->AddGuidHob(guid, data.data(), data.size());
}

void Boot::Note(const std::string &text) {
  // Outside a step, as in BeforeDrivers or AfterBoot, the note belongs to the boot itself.
  if (!steps_.empty() && running_step_) {
    steps_.back().notes.push_back(text);
  } else {
    notes_.push_back(text);
  }
}

DriverResult Boot::LoadDriver(const std::string &name) {
  DriverResult r;
  r.name = name;
  std::string path = platform_->ImagePath(name);
  EFI_HANDLE image = nullptr;
  r.load = firmware_->LoadHostImage(path, &image);
  if (r.load != EFI_SUCCESS) {
    r.refused = firmware_->LastLoadError();
  }
  // Recorded before the image starts and completed after it returns; a driver refused at load
  // keeps only the status and the reason.
  drivers_.push_back(r);
  if (r.load == EFI_SUCCESS) {
    // A reset inside the entry point ends the boot; the record above then says it never returned.
    EFI_STATUS st = firmware_->StartImage(image);
    drivers_.back().entry = st;
    drivers_.back().started = true;
    r = drivers_.back();
  }
  return r;
}

bool Platform::Run() {
  Impl &im = *impl_;
  for (auto &s : im.sections) {
    s.section->PowerOn(*this);
  }
  machine_->SnapshotPowerOn();
  for (size_t i = 0; i < im.boots.size(); ++i) {
    auto boot = std::make_unique<Boot>();
    Boot &b = *boot;
    b.index_ = (int)i;
    b.platform_ = this;
    boots_.push_back(std::move(boot));
    if (i > 0) {
      machine_->ResetPlatform();
    }
    // The old Firmware goes first, so that its destructor has run before the new one takes over
    // the same NV store and machine. Pointers into it, such as an earlier Boot's firmware_, end
    // here.
    firmware_.reset();
    firmware_ = std::make_unique<Firmware>(&im.nv, machine_.get());
    firmware_->SetDriverImages(image_dir_, image_suffix_);
    b.firmware_ = firmware_.get();
    BootsimBootStarted((int)i + 1, (int)im.boots.size(), file().c_str());
    b.start_ns_ = machine_->NowNs();
    b.boot_mode_ = 0;
    BootRecorder &recorder = firmware_->recorder();
    recorder.Begin("platform", "Boot " + std::to_string(i + 1), "boot");
    // Boots without their own sequence run the same Step objects again, so a step must not carry
    // state over.
    std::vector<std::unique_ptr<Step>> &seq = im.boots[i].has_sequence ? im.boots[i].sequence : im.default_sequence;
    try {
      for (auto &s : im.sections) {
        s.section->BeforeDrivers(b);
      }
      // The mode the platform set up once every section had its say (a capsule HOB makes it).
      b.boot_mode_ = firmware_->BootMode();
      // Closed before BootStarts, so a HOB added from that hook is ignored with a note.
      b.hobs_open_ = false;
      for (auto &s : im.sections) {
        s.section->BootStarts(b);
      }
      for (auto &step : seq) {
        b.steps_.push_back({step->Describe(), "", step->line, {}});
        b.running_step_ = true;
        std::string result;
        {
          BootRecorder::Scoped span(recorder, (int)b.steps_.size() - 1,
                                    std::to_string(b.steps_.size()) + ". " + b.steps_.back().what);
          result = step->Run(b);
        }
        // running_step_ is still true, so notes made in AfterStep go to this step.
        for (auto &s : im.sections) {
          s.section->AfterStep(b);
        }
        b.running_step_ = false;
        b.steps_.back().result = result;
      }
    } catch (const BootEnded &e) {
      b.running_step_ = false;
      b.reset_ = true;
      b.reset_type_ = e.Type;
      // Who asked: the caller the core recorded for the reset.
      std::string by;
      auto resets = firmware_->trace().Find("ResetSystem");
      if (!resets.empty()) {
        by = ", asked by " + resets.back()->Caller;
        b.reset_by_ = resets.back()->Caller;
      }
      // There is no step yet when the reset came from BeforeDrivers or BootStarts.
      if (!b.steps_.empty()) {
        b.steps_.back().result = "reset (" + ResetTypeName(e.Type) + by + ")";
      }
    } catch (const Halted &h) {
      b.running_step_ = false;
      if (!b.steps_.empty()) {
        b.steps_.back().result = "halted: " + h.Reason;
      }
    } catch (const BootHung &h) {
      b.running_step_ = false;
      if (!b.steps_.empty()) {
        b.steps_.back().result = "hung: " + h.Reason;
      }
    } catch (const std::exception &e) {
      // Any other exception ends the whole run, without AfterBoot or a report for this boot.
      error_ = std::string("boot ") + std::to_string(i + 1) + ": " + e.what();
      return false;
    }
    recorder.Finish();
    b.end_ns_ = machine_->NowNs();
    {
      // Kept outside the recorder, which dies with firmware_ when the next boot begins.
      auto o = std::make_shared<BootObservation>(recorder.Observation());
      o->instants = TimelineInstants(firmware_->trace());
      b.observation_ = std::move(o);
    }
    // Taken before AfterBoot, so that what the sections do there cannot change it.
    b.leaks_ = firmware_->UnreachableBlocks();
    for (auto &s : im.sections) {
      s.section->AfterBoot(b);
    }
    im.ReportBoot(*this, b);
    im.NoteNativeLoads(*firmware_, (int)i + 1);
  }
  im.report.Heading("== Non-volatile variables after the last boot ==");
  for (const Variable &v : im.nv.All()) {
    im.report.Line("\"" + Narrow(v.Name) + "\" " + GuidText(v.Guid) + " " + AttributeNames(v.Attributes) + " size " +
                   std::to_string(v.Data.size()));
    static const char kHex[] = "0123456789ABCDEF";
    // Rows of 32 bytes: 40 bytes print as 32 and 8, and empty data prints no row.
    for (size_t i = 0; i < v.Data.size(); i += 32) {
      std::string row;
      for (size_t j = i; j < v.Data.size() && j < i + 32; ++j) {
        if (j > i) {
          row += ' ';
        }
        row += kHex[v.Data[j] >> 4];
        row += kHex[v.Data[j] & 15];
      }
      im.report.Line("    " + row);
    }
  }
  for (NamedSection *s : im.report_order) {
    s->section->ReportEnd(*this, im.report);
  }
  im.ReportNativeLoads();
  im.ReportSummary(*this);
  return true;
}

} // namespace sim::platform
