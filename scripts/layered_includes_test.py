#!/usr/bin/env python3
"""layered_includes.check on small trees written for each case: the problems
it prints, one a line, and its exit status (0 with none, 1 with any).

    python3 scripts/layered_includes_test.py
"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layered_includes  # noqa: E402

# base/ below model/, and main.cpp above both.
LAYERS = ['base', 'model']
TOP = ['main.cpp']
BASE_H = 'int base_count(void);\n'
MODEL_H = '#include "base/a.h"\nint model_size(void) { return base_count(); }\n'

# NAME, the tree's files, whether names are checked, the problems printed.
CASES = [
    ('clean', {
        'base/a.h': BASE_H,
        'model/b.h': MODEL_H,
        'main.cpp': '#include "model/b.h"\n#include "project_version.h"\n'
                    'int main() { return model_size(); }\n',
    }, True, []),
    ('a layer above', {
        'base/a.h': '#include "model/b.h"\nint base_count(void);\n',
        'model/b.h': 'int model_size(void);\n',
    }, False, ['base/a.h: includes model/b.h of a layer above its own']),
    ('written beside', {
        'base/a.h': BASE_H,
        'model/b.h': MODEL_H,
        'model/c.cpp': '#include "b.h"\nint c(void) { return model_size(); }\n',
    }, True, ['model/c.cpp: includes "b.h"; write it as "model/b.h"']),
    ('in no layer', {
        'base/a.h': BASE_H,
        'other/x.cpp': 'int x;\n',
    }, True, ['other/x.cpp: lies in no layer; its folder must be one of base/, model/']),
    ('an include not used', {
        'base/a.h': BASE_H,
        'model/b.h': '#include "base/a.h"\nint model_size(void);\n',
    }, True, ['model/b.h: includes base/a.h but uses none of its names']),
    ('a name used without its include', {
        'base/a.h': BASE_H,
        'model/b.h': 'int model_size(void) { return base_count(); }\n',
    }, True, ['model/b.h: uses base_count of base/a.h without including it']),
    ('names not checked', {
        'base/a.h': BASE_H,
        'model/b.h': '#include "base/a.h"\nint model_size(void);\n',
        'model/c.cpp': 'int c(void) { return base_count(); }\n',
    }, False, []),
]


def run_check(files, names):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = layered_includes.check(root, LAYERS, TOP, names=names)
    return status, out.getvalue().splitlines()


class LayeredIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, names, problems in CASES:
            with self.subTest(name):
                status, lines = run_check(files, names)
                self.assertEqual(lines[:-1], problems)
                self.assertEqual(lines[-1],
                                 f'{len(problems)} problem(s) in {len(files)} files')
                self.assertEqual(status, 1 if problems else 0)


if __name__ == '__main__':
    unittest.main()
