// What the EFIAPI entry points of the service tables share: the core they serve and the
// attribution of every call to the image it came from.
#pragma once

#include "sim/core/core.h"

namespace sim {

// The core of the boot in progress: the one the tables' entry points serve.
extern Core *g_core;

// Boot services belong to the boot processor; a procedure run on an application processor
// must not call them.
void ApProblem(Core &c, const char *service);

void FillBootServices(EFI_BOOT_SERVICES &b);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &r);

} // namespace sim

// Every service entry attributes the call to the image it came from.
#define ENTER()                                                                                                        \
  Core &c = *g_core;                                                                                                   \
  Core::Scope scope_(c, __builtin_return_address(0));                                                                  \
  static const EFI_TPL tpl_limit_ = Core::TplLimit(__func__);                                                          \
  Core::ServiceCall call_(c, __func__, tpl_limit_);                                                                    \
  if (c.exited)                                                                                                        \
    c.Problem("BootService", {{"Reason", "called after ExitBootServices"}, {"Service", __func__}});                    \
  if (c.machine().CurrentProcessor() != 0)                                                                             \
  ApProblem(c, __func__)
#define ENTER_RT()                                                                                                     \
  Core &c = *g_core;                                                                                                   \
  Core::Scope scope_(c, __builtin_return_address(0));                                                                  \
  static const EFI_TPL tpl_limit_ = Core::TplLimit(__func__);                                                          \
  Core::ServiceCall call_(c, __func__, tpl_limit_)
