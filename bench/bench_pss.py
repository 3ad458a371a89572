#!/usr/bin/env python3
"""The proportional set size of a process tree as if nothing but the given other processes ran:
each resident page counts 4 KiB divided by one plus the number of those others that map the same
physical page. Unlike the kernel's Pss it does not move when unrelated programs that map the same
libraries come and go. Needs root (physical page numbers in /proc/<pid>/pagemap).

usage: bench_pss.py PID[,PID...] [OTHER_PID...]   -> KiB on standard output
"""
import struct
import sys

PAGE = 4096
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def frames(pid):
    found = set()
    try:
        maps = open(f"/proc/{pid}/maps").read().splitlines()
        pagemap = open(f"/proc/{pid}/pagemap", "rb")
    except OSError:
        return found
    with pagemap:
        for line in maps:
            start, end = (int(x, 16) for x in line.split()[0].split("-"))
            try:
                pagemap.seek(start // PAGE * 8)
                data = pagemap.read((end - start) // PAGE * 8)
            except OSError:  # [vsyscall]
                continue
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry & PRESENT and entry & PFN_MASK:
                    found.add(entry & PFN_MASK)
    return found


def main():
    own = set()
    for pid in sys.argv[1].split(","):
        own |= frames(pid)
    others = [frames(pid) for pid in sys.argv[2:]]
    total = sum(1.0 / (1 + sum(frame in other for other in others)) for frame in own)
    print(int(total * PAGE / 1024))


main()
