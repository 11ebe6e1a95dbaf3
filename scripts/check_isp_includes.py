#!/usr/bin/env python3
"""Checks the includes of isp/ (ctest: isp_include_layers).

isp/ lies in layers, one folder each, from the bottom: isp.h and isp.cpp,
host/, engine/, format/, scripts/, commands/, and main.cpp on top.  Every
source file must include a header of its own layer or of a layer below it
only, include each header whose names it uses, and use a name of each
header it includes (layered_includes.py).  Exits 1 when there is a
problem.

    python3 scripts/check_isp_includes.py [ISP_FOLDER]
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import layered_includes  # noqa: E402

LAYERS = ['', 'host', 'engine', 'format', 'scripts', 'commands']
TOP = ['main.cpp']  # the program itself, above every layer

if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'isp')
    sys.exit(layered_includes.check(root, LAYERS, TOP))
