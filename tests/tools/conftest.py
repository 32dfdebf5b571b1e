"""The tool under test (KESTRAVOL_TOOL, else the default build's) and the
shared case table's reader."""
import os
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
TOOL = os.environ.get("KESTRAVOL_TOOL") or str(SOURCE / "build" / "default" / "tools" / "kestravol")
sys.path.insert(0, str(SOURCE / "tests" / "python"))
