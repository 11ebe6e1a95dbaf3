#!/usr/bin/env python3
"""Checks the includes of isp/ by hand (no test runs it).

isp/ lies in layers, one folder each, from the bottom: isp.h and isp.cpp,
host/, engine/, format/, scripts/, commands/, and main.cpp on top.  Every
source file must include a header of its own layer or of a layer below it
only, include each header whose names it uses, and use a name of each
header it includes.  Names are read from the headers' top-level
declarations (those that start a line); a name that a source file defines
itself as a type or macro is its own.  Prints one line a problem and a
count; exits 1 when there is a problem.

    python3 scripts/check_isp_includes.py [ISP_FOLDER]
"""
import collections
import os
import re
import sys

LAYERS = ['', 'host', 'engine', 'format', 'scripts', 'commands']
TOP = 'main.cpp'  # the program itself, above every layer

DECLARATION = re.compile(
    r'^#define (\w+)'                                # macros
    r'|^(?:struct|enum|class) (\w+)'                 # types
    r'|^typedef [^;(]*?\(\*(\w+)\)'                  # function pointer types
    r'|^typedef [^;]*?(\w+);'                        # other typedefs
    r'|^(?![\s#/}]|static|namespace)[^\n(=;]*?(\w+)\(' # functions (templates, inline ones)
    r'|^extern [^;]*?(\w+)(?:\[\w*\])?;',            # program-wide variables
    re.M)
ENUMERATORS = re.compile(r'^enum \w+ \{([^}]*)\}', re.M)
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
                   r'|#include[^\n]*|[A-Za-z_]\w*', re.S)
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
OWN_TYPE = re.compile(r'^\s*(?:struct|class|enum|union) (\w+)|^\s*#define (\w+)'
                      r'|^\s*typedef [^;]*?(\w+);', re.M)


def layer_of(path):
    if path == TOP:
        return len(LAYERS)
    folder = path.split('/')[0] if '/' in path else ''
    return LAYERS.index(folder) if folder in LAYERS else None


def sources(root):
    found = []
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == 'tests' or rel.startswith('tests/'):
            continue
        found += [os.path.normpath(os.path.join(rel, f)) for f in files
                  if f.endswith(('.cpp', '.h'))]
    return sorted(found)


def declared_names(text):
    names = {next(g for g in m.groups() if g) for m in DECLARATION.finditer(text)}
    for body in ENUMERATORS.findall(text):
        names |= {e.split('=')[0].strip() for e in body.split(',') if e.strip()}
    return names - {'__attribute__', 'format'}


def used_names(text):
    return {t for t in TOKEN.findall(text) if t[0].isalpha() or t[0] == '_'}


def check(root):
    files = sources(root)
    text = {f: open(os.path.join(root, f)).read() for f in files}
    declares = {f: declared_names(text[f]) for f in files if f.endswith('.h')}
    problems = []
    for f in files:
        own = set()
        if f.endswith('.cpp'):
            own = {next(g for g in m.groups() if g) for m in OWN_TYPE.finditer(text[f])}
        names = used_names(text[f]) - own
        uses = {h for h, d in declares.items() if h != f and names & d}
        includes = INCLUDE.findall(text[f])
        for h in includes:
            if h not in declares:
                continue  # from outside isp/ (project_version.h)
            if h not in uses:
                problems.append(f'{f}: includes {h} but uses none of its names')
            if layer_of(h) > layer_of(f):
                problems.append(f'{f}: includes {h} of a layer above its own')
        for h in sorted(uses - set(includes)):
            problems.append(f'{f}: uses {", ".join(sorted(names & declares[h]))} '
                            f'of {h} without including it')
    for p in problems:
        print(p)
    print(f'{len(problems)} problem(s) in {len(files)} files')
    return 1 if problems else 0


if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'isp')))
