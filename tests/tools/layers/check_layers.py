#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a library above its own.

core <- api <- engines <- ui, image beside api; the two programs sit on top. Every include of
our own names its library's folder first ("core/db/sqlite.h"); an include without a folder is a
file of the same folder.
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": {"core"},
    "api": {"core", "api"},
    "image": {"core", "image"},
    "engines": {"core", "api", "image", "engines"},
    "ui": {"core", "api", "image", "engines", "ui"},
    "app": {"core", "api", "image", "engines", "ui", "app"},
    "updater": {"core", "updater"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(src: pathlib.Path) -> int:
    faults = []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for unknown in sorted(folders - ALLOWED.keys()):
        faults.append(f"src/{unknown}: a folder that is no library")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        layer = path.relative_to(src).parts[0]
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if "/" not in name:
                if not (path.parent / name).exists() and not name.endswith(".moc"):
                    faults.append(f"{path.relative_to(src)}: \"{name}\" is not beside it")
                continue
            if name.startswith("."):
                faults.append(f"{path.relative_to(src)}: \"{name}\" climbs out of its folder")
                continue
            target = name.split("/")[0]
            if target not in ALLOWED:
                faults.append(f"{path.relative_to(src)}: \"{name}\" names no library")
            elif target not in ALLOWED.get(layer, set()):
                faults.append(f"{path.relative_to(src)}: \"{name}\" reaches up from {layer} to {target}")
            elif not (src / name).exists():
                faults.append(f"{path.relative_to(src)}: \"{name}\" does not exist")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
