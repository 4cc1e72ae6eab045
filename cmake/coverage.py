#!/usr/bin/env python3
"""Writes the coverage report of the product code with gcovr (HTML in OUT/index.html, a page per
file) and prints one line per driver and library: lines and branches reached."""
import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def units():
    """The drivers (top folders whose CMakeLists.txt calls add_driver) and the libraries."""
    found = []
    for name in sorted(os.listdir(ROOT)):
        lists = os.path.join(ROOT, name, 'CMakeLists.txt')
        if os.path.isfile(lists) and any(l.startswith('add_driver(') for l in open(lists)):
            found.append(name + '/')
    for name in sorted(os.listdir(os.path.join(ROOT, 'lib'))):
        if os.path.isdir(os.path.join(ROOT, 'lib', name)):
            found.append('lib/' + name + '/')
    return found


def percent(covered, total):
    return '%5.1f%%' % (100.0 * covered / total) if total else '    -'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--what', default='')
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    folders = units()
    filters = ['--filter', '|'.join('^' + f.replace('/', r'\/') for f in folders)]
    common = ['gcovr', '--root', ROOT, '--object-directory', os.path.abspath(args.build)] + filters
    summary = os.path.join(args.out, 'summary.json')
    subprocess.run(common + ['--html-details', os.path.join(args.out, 'index.html'),
                             '--html-title', 'Product code reached by ' + args.what,
                             '--json-summary', summary, '--print-summary'],
                   check=True, stdout=subprocess.DEVNULL)
    with open(summary) as f:
        files = json.load(f)['files']
    print('Coverage of the product code by %s (%s/index.html):' % (args.what, args.out))
    print('  %-22s %-24s %s' % ('', 'lines', 'branches'))
    for folder in folders:
        mine = [f for f in files if f['filename'].startswith(folder)]
        lines = sum(f['line_total'] for f in mine), sum(f['line_covered'] for f in mine)
        branches = sum(f['branch_total'] for f in mine), sum(f['branch_covered'] for f in mine)
        print('  %-22s %s %5d / %-5d     %s %5d / %-5d' % (folder.rstrip('/'), percent(lines[1], lines[0]), lines[1],
                                                          lines[0], percent(branches[1], branches[0]), branches[1],
                                                          branches[0]))


if __name__ == '__main__':
    sys.exit(main())
