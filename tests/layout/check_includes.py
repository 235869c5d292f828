#!/usr/bin/env python3
"""Fails when an include crosses a module edge: a product source that includes a header by a
name without its folder, a header that does not exist, or a header of a folder whose target the
including folder's target does not link. The edges are the target_link_libraries of each
folder's CMakeLists.txt (and the executable's in the top-level one), so the build files and the
includes cannot drift apart."""
import os
import re
import sys

root = sys.argv[1]
src = os.path.join(root, 'src')
include = os.path.join(root, 'include')

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TARGET = re.compile(r'\b(?:canonical_(\w+)|(drisk_utils))\b')


def linked_folders(cmake_text, target):
    """The folders whose targets `target` links, by the folder names they are included by."""
    folders = set()
    for call in re.finditer(r'target_link_libraries\(\s*%s\b([^)]*)\)' % re.escape(target),
                            cmake_text):
        for m in TARGET.finditer(call.group(1)):
            folders.add(m.group(1) or 'drisk')
    return folders


def read(path):
    with open(path) as f:
        return f.read()


faults = []


def check(path, allowed):
    for m in INCLUDE.finditer(read(path)):
        name = m.group(1)
        where = os.path.relpath(path, root)
        folder = name.split('/')[0] if '/' in name else None
        exists = (os.path.isfile(os.path.join(src, name)) or
                  os.path.isfile(os.path.join(include, name)))
        if folder is None:
            faults.append(f'{where}: "{name}" does not name its folder')
        elif not exists:
            faults.append(f'{where}: "{name}" does not exist')
        elif folder not in allowed:
            faults.append(f'{where}: "{name}" is outside what its target links '
                          f'({", ".join(sorted(allowed))})')


top = read(os.path.join(root, 'CMakeLists.txt'))
check(os.path.join(src, 'CanonicalCompare.cpp'), linked_folders(top, 'CanonicalCompare'))
for folder in sorted(os.listdir(src)):
    cmake = os.path.join(src, folder, 'CMakeLists.txt')
    if not os.path.isfile(cmake):
        continue
    text = read(cmake)
    target = re.search(r'add_library\((\w+)', text).group(1)
    own = 'drisk' if target == 'drisk_utils' else folder
    allowed = linked_folders(text, target) | {own}
    for name in sorted(os.listdir(os.path.join(src, folder))):
        if name.endswith(('.cpp', '.hpp')):
            check(os.path.join(src, folder, name), allowed)
for name in sorted(os.listdir(os.path.join(include, 'drisk'))):
    check(os.path.join(include, 'drisk', name), {'drisk'})

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
