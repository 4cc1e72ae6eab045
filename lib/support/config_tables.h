// Configuration tables of the system table and GUID extension HOBs of the HOB list. Everything
// returned points into firmware memory and is never freed.
#pragma once

#include "lib/support/firmware.h"

// Linear search of the system table; EFI_NOT_FOUND when absent (Table untouched).
EFI_STATUS FindConfigTable(CONST EFI_GUID *Guid, VOID **Table);

// First GUID extension HOB named Guid (the HOB itself, header included), or none. FindGuidHob
// looks the HOB list up in the configuration table at each call; FindGuidHobIn walks the list
// given. A HOB of length 0 ends the walk.
VOID *FindGuidHob(CONST EFI_GUID *Guid);
VOID *FindGuidHobIn(VOID *HobList, CONST EFI_GUID *Guid);

// Data of the first GUID extension HOB named Guid in gHobList (byte 24 of the HOB on), or none
// when there is no list, no such HOB, or its data holds fewer than MinimumSize bytes. DataSize,
// when given, receives the data's size in bytes. A HOB too short for what is read counts as absent.
VOID *GuidHobData(CONST EFI_GUID *Guid, UINTN MinimumSize, UINTN *DataSize);
