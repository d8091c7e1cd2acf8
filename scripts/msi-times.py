#!/usr/bin/env python3
"""Sets the creation and last-saved times in an installer's summary information to one instant.

wixl stamps both with the time it runs, so two builds of the same sources would differ in
those sixteen bytes alone. This rewrites them in place, to SOURCE_DATE_EPOCH, leaving every
other byte of the file as it is:

    scripts/msi-times.py PACKAGE.msi EPOCH

An installer is a compound file: the summary information is the stream
"\\x05SummaryInformation", a property set whose properties 12 and 13 are FILETIMEs.
"""
import struct
import sys

SIGNATURE = bytes.fromhex("d0cf11e0a1b11ae1")
SUMMARY = "\x05SummaryInformation"
FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE
VT_FILETIME = 64
CREATED, LAST_SAVED = 12, 13


class CompoundFile:
    def __init__(self, data):
        if data[:8] != SIGNATURE:
            raise ValueError("not a compound file")
        self.data = data
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        (fat_sectors, first_directory, _, self.cutoff, first_mini_fat, mini_fat_sectors,
         first_difat, difat_sectors) = struct.unpack_from("<IIIIIIII", data, 0x2C)
        difat = list(struct.unpack_from("<109I", data, 0x4C))
        sector = first_difat
        for _ in range(difat_sectors):
            entries = struct.unpack_from("<%dI" % (self.sector_size // 4), data,
                                         self.offset(sector))
            difat.extend(entries[:-1])
            sector = entries[-1]
        self.fat = []
        for sector in difat[:fat_sectors]:
            self.fat.extend(struct.unpack_from("<%dI" % (self.sector_size // 4), data,
                                               self.offset(sector)))
        self.mini_fat = []
        for sector in self.chain(first_mini_fat)[:mini_fat_sectors]:
            self.mini_fat.extend(struct.unpack_from("<%dI" % (self.sector_size // 4), data,
                                                    self.offset(sector)))
        self.entries = []
        for sector in self.chain(first_directory):
            base = self.offset(sector)
            for at in range(base, base + self.sector_size, 128):
                length = struct.unpack_from("<H", data, at + 0x40)[0]
                name = data[at:at + max(length - 2, 0)].decode("utf-16-le")
                start, size = struct.unpack_from("<IQ", data, at + 0x74)
                self.entries.append((name, data[at + 0x42], start, size))
        # The root entry holds the mini stream, where every small stream lives.
        _, _, root_start, _ = self.entries[0]
        self.mini_stream = self.chain(root_start)

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def chain(self, sector, table=None):
        table = self.fat if table is None else table
        sectors = []
        while sector not in (FREE, END_OF_CHAIN):
            if len(sectors) > len(table):
                raise ValueError("a sector chain loops")
            sectors.append(sector)
            sector = table[sector]
        return sectors

    def stream_offsets(self, name):
        """The file offset of every byte of the stream NAME, in order."""
        for entry_name, kind, start, size in self.entries:
            if entry_name != name or kind != 2:
                continue
            offsets = []
            if size < self.cutoff:
                per_sector = self.sector_size // self.mini_size
                for mini in self.chain(start, self.mini_fat):
                    big = self.mini_stream[mini // per_sector]
                    base = self.offset(big) + (mini % per_sector) * self.mini_size
                    offsets.extend(range(base, base + self.mini_size))
            else:
                for sector in self.chain(start):
                    base = self.offset(sector)
                    offsets.extend(range(base, base + self.sector_size))
            return offsets[:size]
        raise ValueError("no stream %r" % name)


def main(path, epoch):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offsets = CompoundFile(bytes(data)).stream_offsets(SUMMARY)
    stream = bytes(data[at] for at in offsets)
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    filetime = (epoch + 11644473600) * 10_000_000
    found = set()
    for index in range(count):
        pid, where = struct.unpack_from("<II", stream, section + 8 + 8 * index)
        if pid not in (CREATED, LAST_SAVED):
            continue
        at = section + where
        if struct.unpack_from("<I", stream, at)[0] != VT_FILETIME:
            raise ValueError("summary property %d is not a time" % pid)
        for i, byte in enumerate(struct.pack("<Q", filetime)):
            data[offsets[at + 4 + i]] = byte
        found.add(pid)
    if found != {CREATED, LAST_SAVED}:
        raise ValueError("the summary information has no creation or last-saved time")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: msi-times.py PACKAGE.msi EPOCH")
    try:
        main(sys.argv[1], int(sys.argv[2]))
    except (ValueError, struct.error) as e:
        sys.exit("msi-times.py: %s: %s" % (sys.argv[1], e))
