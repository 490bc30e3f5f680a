#!/bin/sh
# Writes app/proj_template_data.cpp from the project tools/make_template.cpp makes.
set -e
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
build/make_template "$out/template.brenix" > /dev/null
python3 - "$out/template.brenix" > app/proj_template_data.cpp <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
print("// app/proj_template_data.cpp: the built-in starting project (a project file), written by")
print("// tools/make_template.sh.")
print('#include "app/proj_cmds.h"')
print()
print("const uint8_t proj_template_data[] = {")
for i in range(0, len(data), 16):
    print("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
print("};")
print("const uint32_t proj_template_size = %d;" % len(data))
PY
