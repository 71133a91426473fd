#!/usr/bin/env python3
"""scripts/check_deps.py's layering rules on small trees of its own: cycles,
the features' order, frame modules that list a feature, and the map's list."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_deps  # noqa: E402

MAP = """## Map
Features (`src/features/`), lowest first; each may include the frame, the domain and the features before it:
- `ledger`: what every feature shares.
  Includes no feature.
- `journal`: cost entries. `ledger`.
- `src/app`: the start-up.
"""


def tree(root, libs, map_text=MAP):
    """Writes src/<folder>/CMakeLists.txt for each {folder: movantra_library args}."""
    for folder, args in libs.items():
        os.makedirs(os.path.join(root, "src", folder), exist_ok=True)
        with open(os.path.join(root, "src", folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(f"movantra_library({os.path.basename(folder)} SOURCES a.cpp {args})\n")
    with open(os.path.join(root, "map.md"), "w", encoding="utf-8") as f:
        f.write(map_text)


class Layers(unittest.TestCase):
    def layers(self, libs, map_text=MAP, features=("ledger", "journal")):
        with tempfile.TemporaryDirectory() as root:
            tree(root, libs, map_text)
            saved = check_deps.SRC, check_deps.MAP, check_deps.FEATURES
            check_deps.SRC, check_deps.MAP = os.path.join(root, "src"), os.path.join(root, "map.md")
            check_deps.FEATURES = list(features)
            try:
                return check_deps.check_layers(check_deps.read_libraries())
            finally:
                check_deps.SRC, check_deps.MAP, check_deps.FEATURES = saved

    def test_cases(self):
        base = {"db": "DEPS movantra_core", "core": "", "features/ledger": "DEPS movantra_db",
                "features/journal": "DEPS movantra_ledger PRIVATE movantra_db", "app": "DEPS movantra_journal"}
        cases = [
            ("in order", {}, MAP, ["ledger", "journal"], []),
            ("a private dep back on a later feature", {"features/ledger": "DEPS movantra_db PRIVATE movantra_journal"},
             MAP, ["ledger", "journal"],
             ["cycle: movantra_journal -> movantra_ledger -> movantra_journal",
              "movantra_ledger lists movantra_journal, which comes after it"]),
            ("a cycle among frame modules", {"core": "DEPS movantra_db"}, MAP, ["ledger", "journal"],
             ["cycle: movantra_core -> movantra_db -> movantra_core"]),
            ("a frame module on a feature", {"db": "DEPS movantra_core movantra_ledger"}, MAP, ["ledger", "journal"],
             ["cycle: movantra_db -> movantra_ledger -> movantra_db",
              "movantra_db (src/db) lists the feature movantra_ledger"]),
            ("a feature folder left out of the order", {}, MAP, ["ledger"],
             ["src/features/journal: a feature not in FEATURES", "docs/DEVELOPING.md (\"Map\") lists the features as"]),
            ("the map in another order", {}, MAP.replace("`ledger`:", "`x`:").replace("`journal`:", "`ledger`:")
             .replace("`x`:", "`journal`:"), ["ledger", "journal"],
             ["docs/DEVELOPING.md (\"Map\") lists the features as journal, ledger"]),
        ]
        for name, change, map_text, features, want in cases:
            with self.subTest(name):
                got = self.layers({**base, **change}, map_text, features)
                self.assertEqual(len(got), len(want), got)
                for w in want:
                    self.assertTrue(any(w in g for g in got), f"{w!r} not in {got}")


if __name__ == "__main__":
    unittest.main()
