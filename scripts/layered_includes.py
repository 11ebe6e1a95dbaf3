"""The include check of a tree that lies in layers, one folder each.

Every source file must include a header of its own layer or of a layer
below it only, and write the include as the header's path below the
tree's folder ("model/unit.h"), so that the layer shows where it is
included.  With the names check on, it must also include each header
whose names it uses, and use a name of each header it includes.  Names
are read from the headers' top-level declarations (those that start a
line); a name that a source file defines itself as a type or macro is its
own.  Prints one line a problem and a count; the front ends
(check_isp_includes.py, check_ispsim_includes.py) give each tree's layers.
"""
import os
import re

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


def included_file(include, including, files):
    """The tree's file that an include names: by its path below the tree's
    folder, else (as the compiler also looks) beside the including file;
    None for a header from outside the tree (project_version.h)."""
    if include in files:
        return include
    beside = os.path.normpath(os.path.join(os.path.dirname(including), include))
    return beside if beside in files else None


def check(root, layers, top=(), names=True):
    """layers: the folders from the bottom up, '' for the files directly in
    root; top: files directly in root that stand above every layer."""
    def layer_of(path):
        if path in top:
            return len(layers)
        folder = os.path.dirname(path)
        return layers.index(folder) if folder in layers else None

    files = sources(root)
    text = {}
    for f in files:
        with open(os.path.join(root, f)) as source:
            text[f] = source.read()
    declares = {f: declared_names(text[f]) for f in files if f.endswith('.h')}
    folders = ', '.join(f'{layer}/' if layer else 'the top' for layer in layers)
    problems = []
    for f in files:
        if layer_of(f) is None:
            problems.append(f'{f}: lies in no layer; its folder must be one of {folders}')
            continue
        own = set()
        if f.endswith('.cpp'):
            own = {next(g for g in m.groups() if g) for m in OWN_TYPE.finditer(text[f])}
        used = used_names(text[f]) - own
        uses = {h for h, d in declares.items() if h != f and used & d}
        includes = []
        for written in INCLUDE.findall(text[f]):
            h = included_file(written, f, files)
            if h is None:
                continue
            includes.append(h)
            if written != h:
                problems.append(f'{f}: includes "{written}"; write it as "{h}"')
            if names and h not in uses:
                problems.append(f'{f}: includes {h} but uses none of its names')
            if layer_of(h) is not None and layer_of(h) > layer_of(f):
                problems.append(f'{f}: includes {h} of a layer above its own')
        if names:
            for h in sorted(uses - set(includes)):
                problems.append(f'{f}: uses {", ".join(sorted(used & declares[h]))} '
                                f'of {h} without including it')
    for p in problems:
        print(p)
    print(f'{len(problems)} problem(s) in {len(files)} files')
    return 1 if problems else 0
