"""Makes the shared case table's reader importable, and the package in
python/ unless the tests are to run against an installed package
(KESTRAVOL_TEST_INSTALLED=1, as the installation test sets it)."""
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
if not os.environ.get("KESTRAVOL_TEST_INSTALLED"):
    sys.path.insert(0, str(HERE.parents[1] / "python"))
sys.path.insert(0, str(HERE))
