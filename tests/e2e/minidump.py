"""Reads what a Windows crash record (a minidump, "Dump_*.dmp") says about
the crash: the header, the stream directory, the exception and the modules.
The binutils of the cross toolchain do not know the format, so the few
structures needed are read here (the layouts of minidumpapiset.h)."""

import struct

SIGNATURE = b"MDMP"
# The low half of the header's version word.
VERSION = 0xA793
MODULE_LIST_STREAM = 4
EXCEPTION_STREAM = 6
ACCESS_VIOLATION = 0xC0000005

_HEADER = struct.Struct("<4sIIIIIQ")  # signature, version, streams, directory, checksum, time, flags
_DIRECTORY_ENTRY = struct.Struct("<III")  # stream type, data size, offset
# Thread id, alignment, then the exception record: code, flags, chained
# record, address, number of parameters, alignment, 15 parameters.
_EXCEPTION = struct.Struct("<IIIIQQII15Q")
# Base, size, checksum, time stamp, name offset; then the version block (52
# bytes), two locations (8 bytes each) and two reserved words (8 each).
_MODULE = struct.Struct("<QIIII52x8x8x8x8x")


class Minidump:
    """The parts of a minidump file's bytes that tell what crashed where.
    Raises ValueError when the bytes are no minidump or a structure lies
    outside them."""

    def __init__(self, data):
        self._data = data
        (signature, version, count, directory, _, self.time_stamp,
         _) = self._unpack(_HEADER, 0)
        if signature != SIGNATURE or version & 0xFFFF != VERSION:
            raise ValueError("not a minidump: %r, version %#x" % (signature, version))
        # {stream type: its bytes}
        self.streams = {}
        for i in range(count):
            kind, size, offset = self._unpack(_DIRECTORY_ENTRY,
                                              directory + i * _DIRECTORY_ENTRY.size)
            self.streams[kind] = self._slice(offset, size)

    def exception(self):
        """(code, address, parameters) of the exception the record was
        written for; None when it has no exception stream."""
        stream = self.streams.get(EXCEPTION_STREAM)
        if stream is None:
            return None
        fields = _EXCEPTION.unpack_from(stream, 0)
        code, address, count = fields[2], fields[5], fields[6]
        return code, address, list(fields[8:8 + min(count, 15)])

    def modules(self):
        """(file name as the system gave it, base address, size) of each
        loaded module."""
        stream = self.streams.get(MODULE_LIST_STREAM, b"")
        if len(stream) < 4:
            return []
        [count] = struct.unpack_from("<I", stream, 0)
        modules = []
        for i in range(count):
            base, size, _, _, name_offset = _MODULE.unpack_from(stream, 4 + i * _MODULE.size)
            [length] = self._unpack(struct.Struct("<I"), name_offset)
            name = self._slice(name_offset + 4, length).decode("utf-16-le")
            modules.append((name, base, size))
        return modules

    def module_at(self, address):
        """The file name of the module that holds `address`, or None."""
        for name, base, size in self.modules():
            if base <= address < base + size:
                return name
        return None

    def _slice(self, offset, size):
        if offset + size > len(self._data):
            raise ValueError("%d bytes at %d lie past the end (%d)" % (size, offset,
                                                                       len(self._data)))
        return self._data[offset:offset + size]

    def _unpack(self, layout, offset):
        return layout.unpack(self._slice(offset, layout.size))


def read(path):
    with open(path, "rb") as f:
        return Minidump(f.read())
