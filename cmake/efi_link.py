#!/usr/bin/env python3
"""Links one driver twice from the same objects: NAME.efi, the shipped image, without the x64
unwind tables or debugging data, and NAME.debug beside it, the same image with its unwind tables
and, when the objects carry it, its DWARF. The host firmware reads the unwind tables of a native
image from NAME.debug, and gdb its symbols.

The code, data and relocations of the two files must be the same bytes at the same offsets. In
NAME.debug the unwind tables are named .debug_p (.pdata) and .debug_x (.xdata): the linker then
keeps them out of .rdata, and folds identical functions as it does without them. It keeps
sections so named only for /debug, which also adds a debug directory at the end of .rdata. Should
that push .data onto the next page, both files are linked again without folding and NAME.debug
keeps only its unwind tables (as .pdata and .xunwind), so that they still agree."""
import os
import shutil
import struct
import subprocess
import sys


def sections(path):
    """Name -> (rva, virtual size, file bytes) of a PE32+ file, and its entry point."""
    with open(path, 'rb') as f:
        data = f.read()
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    count, optional = struct.unpack_from('<H', data, pe + 6)[0], struct.unpack_from('<H', data, pe + 20)[0]
    entry = struct.unpack_from('<I', data, pe + 24 + 16)[0]
    table = pe + 24 + optional
    out = {}
    for i in range(count):
        header = data[table + 40 * i:table + 40 * (i + 1)]
        name = header[:8].rstrip(b'\0').decode('latin-1')
        size, rva, raw_size, raw = struct.unpack_from('<IIII', header, 8)
        out[name] = (rva, size, data[raw:raw + min(raw_size, size or raw_size)])
    return out, entry


def mismatch(shipped, companion):
    """What differs between the image and its companion, or '' when the companion fits."""
    ship, ship_entry = sections(shipped)
    comp, comp_entry = sections(companion)
    if ship_entry != comp_entry:
        return 'entry point %#x against %#x' % (ship_entry, comp_entry)
    for name, (rva, size, data) in ship.items():
        if name not in comp:
            return 'no %s section' % name
        crva, csize, cdata = comp[name]
        if name != '.reloc' and crva != rva:
            return '%s at %#x against %#x' % (name, rva, crva)
        if csize < size or cdata[:len(data)] != data:
            return '%s holds other bytes' % name
    return ''


def rename_sections(source, target, names):
    """Copies a COFF object with sections renamed (llvm-objcopy renames sections of ELF objects
    only); names maps 8-byte names to 8-byte names."""
    with open(source, 'rb') as f:
        data = bytearray(f.read())
    count, optional = struct.unpack_from('<H', data, 2)[0], struct.unpack_from('<H', data, 16)[0]
    for i in range(count):
        at = 20 + optional + 40 * i
        new = names.get(bytes(data[at:at + 8]))
        if new:
            data[at:at + 8] = new
    with open(target, 'wb') as f:
        f.write(data)


def run(command):
    subprocess.run(command, check=True)


def main():
    args = sys.argv[1:]
    split = args.index('--')
    options, rest = args[:split], args[split + 1:]
    split = rest.index('--')
    link_flags, objects = rest[:split], rest[split + 1:]
    opts = dict(o.split('=', 1) for o in options)
    linker, objcopy = opts['--link'], opts['--objcopy']
    image, companion, work = opts['--image'], opts['--companion'], opts['--work']

    for sub in ('shipped', 'companion', 'plain'):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
        os.makedirs(os.path.join(work, sub))
    shipped, companion_objects, plain = [], [], []
    for obj in objects:
        name = os.path.basename(obj)
        shipped.append(os.path.join(work, 'shipped', name))
        companion_objects.append(os.path.join(work, 'companion', name))
        plain.append(os.path.join(work, 'plain', name))
        run([objcopy, '--remove-section=.pdata', '--remove-section=.xdata', '--strip-debug', obj, shipped[-1]])
        rename_sections(obj, companion_objects[-1], {b'.pdata\0\0': b'.debug_p', b'.xdata\0\0': b'.debug_x'})
        rename_sections(obj, plain[-1], {b'.xdata\0\0': b'.xunwind'})

    run([linker] + link_flags + ['/out:' + image] + shipped)
    run([linker] + link_flags + ['/debug:dwarf', '/out:' + companion] + companion_objects)
    why = mismatch(image, companion)
    if why:
        print('%s: the debug directory moves the data (%s): linked without folding, and %s without DWARF'
              % (os.path.basename(image), why, os.path.basename(companion)))
        flags = [f for f in link_flags if f.lower() != '/opt:icf'] + ['/opt:noicf']
        run([linker] + flags + ['/out:' + image] + shipped)
        run([linker] + flags + ['/out:' + companion] + plain)
        why = mismatch(image, companion)
    if why:
        os.remove(image)
        os.remove(companion)
        sys.exit('%s and %s differ: %s' % (image, companion, why))


if __name__ == '__main__':
    main()
