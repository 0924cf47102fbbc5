#!/usr/bin/env python3
# Decodes a device database image from a partition file with zlib and prints its records, one a
# line: "<type hex> <body hex>". Exit 2 when the header is not an image.
import struct, sys, zlib

data = open(sys.argv[1], 'rb').read()
magic, size, zsize = struct.unpack_from('<III', data, 0)
if magic != 0xA5A55A5A or zsize == 0 or 12 + zsize > len(data):
    sys.exit(2)
stream = zlib.decompress(data[12:12 + zsize])
if len(stream) != size:
    sys.exit(3)
at = 0
while at + 4 <= len(stream):
    rtype, version, n = stream[at], stream[at + 1], struct.unpack_from('<H', stream, at + 2)[0]
    if version != 1:
        sys.exit(4)
    print('%02x %s' % (rtype, stream[at + 4:at + 4 + n].hex()))
    at += 4 + n
if at != len(stream):
    sys.exit(5)
