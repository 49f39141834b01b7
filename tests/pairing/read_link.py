#!/usr/bin/env python3
"""Reads a pairing link from the file named on the command line with Python's own
URL parser and prints its parts as JSON, so the writer is checked by a reader that
shares no code with ours."""
import json
import sys
from urllib.parse import parse_qsl, urlsplit

with open(sys.argv[1], encoding="utf-8") as f:
    link = f.read()
parts = urlsplit(link)
items = parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True, errors="strict")
print(json.dumps({"scheme": parts.scheme, "host": parts.hostname, "path": parts.path,
                  "fragment": parts.fragment, "items": items}))
