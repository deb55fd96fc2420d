#!/usr/bin/env python3
"""Writes the zip extraction target's seed archives into fuzz/corpus/unzip/ (run from the repository root).

Ordinary archives, and the names and entries an extractor must not follow out of its destination: "../" and
absolute names, drive letters and backslashes, link entries, and names that pass through the links the target puts
into the destination.
"""
import os
import stat
import zipfile

OUT = os.path.join("fuzz", "corpus", "unzip")


def archive(name, entries):
    """entries: (name, data, method) or (name, link target, "link")."""
    with zipfile.ZipFile(os.path.join(OUT, name), "w") as z:
        for entry_name, data, method in entries:
            info = zipfile.ZipInfo(entry_name, date_time=(2024, 1, 2, 3, 4, 6))
            if method == "link":
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, data)
                continue
            info.compress_type = method
            info.create_system = 3
            info.external_attr = ((stat.S_IFDIR | 0o755) if entry_name.endswith("/") else (stat.S_IFREG | 0o644)) << 16
            z.writestr(info, data)


os.makedirs(OUT, exist_ok=True)
STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
archive("tree.zip", [("a.txt", b"plain text\n", STORED), ("dir/", b"", STORED),
                     ("dir/b.txt", b"deflated " * 20, DEFLATED), ("dir/sub/c.bin", bytes(range(64)), DEFLATED)])
archive("dotdot.zip", [("ok.txt", b"ok", STORED), ("../escape.txt", b"out", STORED),
                       ("dir/../../escape2.txt", b"out", DEFLATED)])
archive("absolute.zip", [("/tmp/qh-fuzz-absolute.txt", b"abs", STORED), ("c:/drive.txt", b"drive", STORED),
                         ("..\\..\\back.txt", b"back", STORED)])
archive("links.zip", [("lnk", b"../../../../trap", "link"), ("lnk/inside.txt", b"through the link", STORED),
                      ("after.txt", b"after", STORED)])
archive("doors.zip", [("door/x.txt", b"through the door", STORED), ("file-link", b"over the target", STORED),
                      ("door", b"over the link", DEFLATED)])
archive("names.zip", [("./a/./b.txt", b"b", STORED), ("a//c.txt", b"c", STORED), ("./", b"", STORED),
                      ("n" * 300, b"long", STORED), ("x", b"file", STORED), ("x/y", b"under a file", STORED)])
archive("empty.zip", [])
