"""Finding and loading the native library."""
import ctypes
import os
import struct
import sys
from pathlib import Path

_WINDOWS = sys.platform == "win32"
_NAME = "KESTRAVOL.dll" if _WINDOWS else "libkestravol.so"
_ENV = "KESTRAVOL_LIBRARY"


def candidates():
    """The places searched, in order, when KESTRAVOL_LIBRARY is not set."""
    here = Path(__file__).resolve().parent
    source_tree = here.parent.parent  # python/kestravol -> the source tree
    if _WINDOWS:
        builds = ["mingw64" if struct.calcsize("P") == 8 else "mingw32"]
    else:
        builds = ["default"]
    return [here / _NAME] + [source_tree / "build" / b / _NAME for b in builds]


def load():
    """Loads the library: the file KESTRAVOL_LIBRARY names, if it is set (and
    nothing else then), else the first of candidates() that exists.

    Returns (library, path). Raises OSError saying what was tried.
    """
    explicit = os.environ.get(_ENV)
    if explicit:
        path = Path(explicit)
    else:
        found = [p for p in candidates() if p.is_file()]
        if not found:
            tried = ", ".join(str(p) for p in candidates())
            raise OSError("%s not found (looked in %s); build the library or set %s to its path"
                          % (_NAME, tried, _ENV))
        path = found[0]
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # stdcall on 32-bit Windows
    try:
        lib = loader(str(path))
    except OSError as e:
        origin = "%s=%s" % (_ENV, explicit) if explicit else str(path)
        raise OSError("cannot load the kestravol library %s: %s" % (origin, e)) from e

    lib.ArrSmtNorm.argtypes = [ctypes.c_double, ctypes.c_int32, ctypes.POINTER(ctypes.c_double),
                               ctypes.c_int32, ctypes.c_int32]
    lib.ArrSmtNorm.restype = None
    for getter in (lib.GetVSmooth, lib.GetVNormal):
        getter.argtypes = [ctypes.c_int32]
        getter.restype = ctypes.c_double
    for getter in (lib.GetMeanVal, lib.GetDStdDev):
        getter.argtypes = []
        getter.restype = ctypes.c_double
    return lib, path
