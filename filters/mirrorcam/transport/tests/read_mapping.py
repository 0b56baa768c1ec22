#!/usr/bin/env python3
"""Prints every field of a virtual camera mapping as name=value lines, read from outside through its
shared memory object, at the offsets and widths the 32-bit layout gives them (little-endian)."""
import struct
import sys
import uuid

HEADER = struct.Struct("<iIqH2xiH2xiH6x")  # 40 bytes
TYPE_RECORD = struct.Struct("<16s16siiI16sIII")  # 72 bytes: AM_MEDIA_TYPE of a 32-bit process
SLOT = struct.Struct("<qiIHHIqq")  # 40 bytes


def guid(raw):
    return str(uuid.UUID(bytes_le=raw))


def main(path):
    with open(path, "rb") as f:
        mem = f.read()
    assert HEADER.size == 40 and TYPE_RECORD.size == 72 and SLOT.size == 40
    out = {"size": len(mem)}
    (count, sequence, capacity, readers, writer, stop, multi, block) = HEADER.unpack_from(mem, 0)
    out.update({
        "header.slot_count": count, "header.commit_sequence": sequence, "header.slot_capacity": capacity,
        "header.reader_count": readers, "header.writer_present": writer, "header.stop_marker": stop,
        "header.multi_reader": multi, "header.type_block_length": block,
    })
    if block >= TYPE_RECORD.size:
        (major, sub, fixed, temporal, sample, fmt, unk, cb, pb) = TYPE_RECORD.unpack_from(mem, 40)
        out.update({
            "type.majortype": guid(major), "type.subtype": guid(sub), "type.bFixedSizeSamples": fixed,
            "type.bTemporalCompression": temporal, "type.lSampleSize": sample, "type.formattype": guid(fmt),
            "type.pUnk": unk, "type.cbFormat": cb, "type.pbFormat": pb,
        })
        if block - TYPE_RECORD.size >= 88:  # VIDEOINFOHEADER: its BITMAPINFOHEADER starts at 48
            out["type.format.biWidth"] = struct.unpack_from("<i", mem, 40 + 72 + 52)[0]
    for i in range(max(count, 0)):
        at = 40 + block + (capacity + 40) * i
        (length, state, stamp, flags, pending, slot_sequence, start, stop_time) = SLOT.unpack_from(mem, at)
        name = "slot%d." % i
        out.update({
            name + "offset": at, name + "data_length": length, name + "state": state, name + "stamp": stamp,
            name + "sample_flags": flags, name + "pending_reads": pending, name + "sequence": slot_sequence,
            name + "start_time": start, name + "stop_time": stop_time,
            name + "data": mem[at + 40:at + 40 + max(0, min(length, capacity))].hex(),
        })
    for key, value in out.items():
        print("%s=%s" % (key, value))


if __name__ == "__main__":
    main(sys.argv[1])
