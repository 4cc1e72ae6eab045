# gdb support for the host firmware (bootsim, the tests, the sweep), loaded with
#   gdb -x tools/gdb/bootsim.py --args build/bin/bootsim --images efi platforms/laptop.yaml
# or `source tools/gdb/bootsim.py` inside gdb.
#
# - The symbols of each native image (a shipped .efi run by the host firmware) are added at the
#   base the loader mapped it to, from NAME.debug beside the file, and taken away when the boot
#   ends; breakpoints on driver functions set before the run are placed as each image arrives.
#   Host images are shared objects, which gdb follows by itself.
# - The signals the traps of native images use (SIGSEGV for port I/O, MSRs, the MMIO windows and
#   the TSC; SIGILL for CPUID and PAUSE; SIGXCPU for the watchdog of a native call) go to the
#   program without stopping it. `bootsim-signals stop` makes them stop again, to catch a crash
#   of the host firmware itself.
# - EFI_GUID is printed with the name the host firmware knows it by, CHAR16 * as text,
#   EFI_STATUS by name and EFI_DEVICE_PATH_PROTOCOL * as the host firmware's text of it.
# - `bootsim-images` lists the images loaded in the boot now running, with their bases.
import gdb

# SIGTRAP stays gdb's: it is how gdb's own breakpoints and steps stop the program. The host
# firmware single-steps the host's own TSC reads with it only while a native image is loaded,
# which a bootsim run does not do.
TRAP_SIGNALS = ("SIGSEGV", "SIGILL", "SIGXCPU")
# A device path longer than this, or with more nodes, is shown as its address only.
MAX_PATH_BYTES = 4096
MAX_PATH_NODES = 64


class State:
    boot = None  # (boot, boots, description file)
    images = {}  # base -> dict(name, file, symbols, size, linked_base)


def _string(address):
    if address == 0:
        return ""
    return gdb.Value(address).cast(gdb.lookup_type("char").pointer()).string()


def _registers(*names):
    return [int(gdb.parse_and_eval("$" + n)) & 0xFFFFFFFFFFFFFFFF for n in names]


class _Hook(gdb.Breakpoint):
    """A silent breakpoint at the first instruction of one of the host firmware's debugger
    functions (sim/core/debugger.h), where the arguments are still in their registers."""

    def __init__(self, function, handler):
        super().__init__("*" + hex(_address(function)), internal=True)
        self.silent = True
        self.handler = handler

    def stop(self):
        try:
            self.handler()
        except gdb.error as e:
            print("bootsim.py: %s" % e)
        return False


def _address(function):
    return int(gdb.parse_and_eval("(unsigned long)&%s" % function))


def _image_loaded():
    name, file, symbols, base, size, linked = _registers("rdi", "rsi", "rdx", "rcx", "r8", "r9")
    image = dict(name=_string(name), file=_string(file), symbols=_string(symbols), size=size, linked_base=linked)
    State.images[base] = image
    if image["symbols"]:
        gdb.execute("add-symbol-file %s -o %#x" % (image["symbols"], (base - linked) & 0xFFFFFFFFFFFFFFFF),
                    to_string=True)


def _image_unloaded():
    (base,) = _registers("rdi")
    image = State.images.pop(base, None)
    if image and image["symbols"]:
        # The code of a PE32+ image starts a page past its headers.
        gdb.execute("remove-symbol-file -a %#x" % (base + 0x1000), to_string=True)


def _boot_started():
    boot, boots, file = _registers("rdi", "rsi", "rdx")
    State.boot = (boot & 0xFFFFFFFF, boots & 0xFFFFFFFF, _string(file))


_hooks = []


def _place_hooks(event=None):
    if _hooks:
        return
    try:
        _address("BootsimImageLoaded")
    except gdb.error:
        return  # the host firmware is not loaded yet
    _hooks.append(_Hook("BootsimImageLoaded", _image_loaded))
    _hooks.append(_Hook("BootsimImageUnloaded", _image_unloaded))
    _hooks.append(_Hook("BootsimBootStarted", _boot_started))


def _forget(event=None):
    """The program ended: the symbols of the images it had mapped go too."""
    for base, image in list(State.images.items()):
        if image["symbols"]:
            try:
                gdb.execute("remove-symbol-file -a %#x" % (base + 0x1000), to_string=True)
            except gdb.error:
                pass
    State.images.clear()
    State.boot = None


# ---- Printers --------------------------------------------------------------------------------

def _call_text(expression):
    """The text a host firmware function returns, or None when it cannot be called now."""
    try:
        value = gdb.parse_and_eval(expression)
    except gdb.error:
        return None
    if int(value) == 0:
        return None
    return value.string()


_guid_names = {}


def _guid_text(raw):
    d1 = int.from_bytes(raw[0:4], "little")
    d2 = int.from_bytes(raw[4:6], "little")
    d3 = int.from_bytes(raw[6:8], "little")
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, raw[8:10].hex().upper(), raw[10:16].hex().upper())


class GuidPrinter:
    def __init__(self, value):
        self.value = value

    def to_string(self):
        address = self.value.address
        if address is None:
            return "{GUID}"
        raw = bytes(gdb.selected_inferior().read_memory(int(address), 16))
        text = _guid_text(raw)
        if raw not in _guid_names:
            _guid_names[raw] = _call_text("(const char *)BootsimGuidName((const void *)%#x)" % int(address))
        name = _guid_names[raw]
        return "%s (%s)" % (name, text) if name else text


class StatusPrinter:
    def __init__(self, value):
        self.value = value

    def to_string(self):
        status = int(self.value) & 0xFFFFFFFFFFFFFFFF
        name = _call_text("(const char *)BootsimStatusName(%#x)" % status)
        return name if name else hex(status)


class Char16Printer:
    def __init__(self, value):
        self.value = value

    def to_string(self):
        address = int(self.value)
        if address == 0:
            return "0x0"
        try:
            text = self.value.string("utf-16-le", length=-1)
        except gdb.error:
            return "%#x <unreadable>" % address
        return '%#x u"%s"' % (address, text)


class DevicePathPrinter:
    def __init__(self, value):
        self.value = value

    def to_string(self):
        address = int(self.value)
        if address == 0:
            return "0x0"
        # Every node up to the end node must be readable before the firmware walks it.
        memory = gdb.selected_inferior()
        at, nodes = address, 0
        try:
            while True:
                header = bytes(memory.read_memory(at, 4))
                length = header[2] | header[3] << 8
                if length < 4:
                    return "%#x <bad node at +%d>" % (address, at - address)
                memory.read_memory(at, length)
                if header[0] == 0x7F and header[1] == 0xFF:
                    break
                at += length
                nodes += 1
                if nodes > MAX_PATH_NODES or at - address > MAX_PATH_BYTES:
                    return "%#x <no end node>" % address
        except gdb.MemoryError:
            return "%#x <unreadable>" % address
        text = _call_text("(const char *)BootsimDevicePathText((const void *)%#x)" % address)
        return "%#x %s" % (address, text) if text is not None else hex(address)


def _name(t):
    return t.unqualified().name if t is not None else None


def _lookup(value):
    t = value.type
    if _name(t) == "EFI_GUID":
        return GuidPrinter(value)
    if _name(t) == "EFI_STATUS":
        return StatusPrinter(value)
    if t.strip_typedefs().code == gdb.TYPE_CODE_PTR:
        target = _name(t.strip_typedefs().target())
        if target == "CHAR16":
            return Char16Printer(value)
        if target == "EFI_DEVICE_PATH_PROTOCOL":
            return DevicePathPrinter(value)
    if _name(t.strip_typedefs()) == "EFI_GUID":
        return GuidPrinter(value)
    return None


# ---- Commands ----------------------------------------------------------------------------------

class Images(gdb.Command):
    """List the images loaded in the boot now running: base, size, kind, name and file."""

    def __init__(self):
        super().__init__("bootsim-images", gdb.COMMAND_STATUS)

    def invoke(self, arg, from_tty):
        if State.boot:
            print("boot %d of %d (%s)" % State.boot)
        else:
            print("no boot is running")
        for base in sorted(State.images):
            image = State.images[base]
            kind = "native" if image["linked_base"] else "host"
            print("  %#014x %#8x %-6s %-14s %s" % (base, image["size"], kind, image["name"], image["file"]))
            if image["symbols"]:
                print("  %14s %8s symbols %s" % ("", "", image["symbols"]))


class Signals(gdb.Command):
    """bootsim-signals pass|stop: let the trap signals of native images through without
    stopping (the default), or stop on each again (to catch a crash of the host firmware)."""

    def __init__(self):
        super().__init__("bootsim-signals", gdb.COMMAND_RUNNING)

    def invoke(self, arg, from_tty):
        _signals(arg.strip() != "stop")


def _signals(passing):
    for signal in TRAP_SIGNALS:
        gdb.execute("handle %s %s pass" % (signal, "nostop noprint" if passing else "stop print"), to_string=True)


def _install():
    confirm = gdb.parameter("confirm")
    gdb.execute("set confirm off")
    _signals(True)
    gdb.execute("set confirm %s" % ("on" if confirm else "off"))
    gdb.execute("set breakpoint pending on")
    gdb.pretty_printers.append(_lookup)
    gdb.events.new_objfile.connect(_place_hooks)
    gdb.events.exited.connect(_forget)
    Images()
    Signals()
    _place_hooks()


_install()
