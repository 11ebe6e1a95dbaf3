#!/usr/bin/env python3
"""Checks the includes of ispsim (ctest: ispsim.include_layers).

ispsim/ lies in layers, one folder each, from the bottom: base/ (errors,
numbers, digests, the console), model/ (the media and the unit's state),
loader/ (scripts, the command table and its commands, the entries), and
on top the files directly in the folder (the boot and main.cpp).  Every
source file must include a header of its own layer or of a layer below it
only, written as its path below the folder (layered_includes.py).  That
each used header is included is not checked here: ispsim's headers
declare the classes of others ahead ("class flash_power;"), which the
names check takes for definitions.  Exits 1 when there is a problem.

    python3 scripts/check_ispsim_includes.py [ISPSIM_FOLDER]
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import layered_includes  # noqa: E402

LAYERS = ['base', 'model', 'loader', '']

if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    root = (sys.argv[1] if len(sys.argv) > 1
            else os.path.join(here, '..', 'ispsim'))
    sys.exit(layered_includes.check(root, LAYERS, names=False))
