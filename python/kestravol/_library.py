"""Finding and loading the native library: the reentrant interface,
libkestravolr.so (KESTRAVOLR.dll on Windows), with its one function
ArrSmtNormR."""
import ctypes
import ctypes.util
import os
import struct
import sys
from pathlib import Path
from typing import Any, List, Optional, Tuple, Union

_WINDOWS = sys.platform == "win32"
NAME = "KESTRAVOLR.dll" if _WINDOWS else "libkestravolr.so"
# The package's loop over the rows of a batch (_rows.c), when it was built.
ROWS_NAME = "libkestravol_rows.dll" if _WINDOWS else "libkestravol_rows.so"
ENV = "KESTRAVOL_LIBRARY"

# The results of ArrSmtNormR (kestravol_r.h).
OK = 0
REFUSED = {1: "tol", 2: "count", 3: "values", 4: "smoothed", 5: "normal", 6: "mean", 7: "dev"}
NO_STORAGE = 8
CANCELLED = 9
REFUSED_OVERLAP = 10
REFUSED_WINDOW = 15  # ArrSmtNormRollingR: window below 1 or above count


def candidates() -> List[Path]:
    """The files searched, in order, when KESTRAVOL_LIBRARY is not set, before
    the system's own library path."""
    here = Path(__file__).resolve().parent
    source_tree = here.parent.parent  # python/kestravol -> the source tree
    if _WINDOWS:
        builds = ["mingw64" if struct.calcsize("P") == 8 else "mingw32"]
    else:
        builds = ["default"]
    return [here / NAME] + [source_tree / "build" / b / NAME for b in builds]


def _open(path: Union[str, Path]) -> Any:
    # stdcall on 32-bit Windows
    loader: Any = getattr(ctypes, "WinDLL") if _WINDOWS else ctypes.CDLL
    return loader(str(path))


def _from_system() -> Optional[Tuple[Any, str]]:
    """The library as the system's loader finds it (LD_LIBRARY_PATH, the
    loader's cache and default directories; PATH on Windows), or None."""
    names = [NAME]
    found = ctypes.util.find_library("KESTRAVOLR" if _WINDOWS else "kestravolr")
    if found and found not in names:
        names.append(found)
    for name in names:
        try:
            return _open(name), name
        except OSError:
            continue
    return None


def load() -> Tuple[Any, Union[str, Path]]:
    """Loads the library: the file KESTRAVOL_LIBRARY names, if it is set (and
    nothing else then), else the first of candidates() that exists, else the
    one the system's loader finds.

    Returns (function, path), the function being ArrSmtNormR with its
    argument types set. Raises OSError saying what was tried.
    """
    explicit = os.environ.get(ENV)
    path: Union[str, Path]
    if explicit:
        origin = "%s=%s" % (ENV, explicit)
        try:
            lib, path = _open(explicit), Path(explicit)
        except OSError as e:
            raise OSError("cannot load the kestravol library %s: %s" % (origin, e)) from e
    else:
        found = [p for p in candidates() if p.is_file()]
        if found:
            origin = str(found[0])
            try:
                lib, path = _open(found[0]), found[0]
            except OSError as e:
                raise OSError("cannot load the kestravol library %s: %s" % (origin, e)) from e
        else:
            system = _from_system()
            if system is None:
                tried = ", ".join(str(p) for p in candidates())
                raise OSError("%s not found (looked in %s and the system's library path); "
                              "install the package, build the library or set %s to its path"
                              % (NAME, tried, ENV))
            lib, path = system
            origin = str(path)
    try:
        fn = lib.ArrSmtNormR
    except AttributeError:
        raise OSError("%s does not export ArrSmtNormR: the binding needs the reentrant "
                      "library %s, not the five-function one" % (origin, NAME)) from None
    fn.argtypes = [ctypes.c_double, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                   ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                   ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    fn.restype = ctypes.c_int32
    # The batch entry, for the row loop (absent from libraries before it).
    fn.batch = ctypes.cast(getattr(lib, "ArrSmtNormBatchR", None) or 0, ctypes.c_void_p)
    fn.rolling = _rolling_entry(lib)  # None before the library had it
    return fn, path


def load_rows(library_path: Union[str, Path]) -> Optional[Tuple[Any, Any]]:
    """The row loop KvRunRows and its progress callback KvProgress, from
    beside the package or beside the library at `library_path`, as
    (rows, progress); None when neither has them (the binding then loops
    over the rows in Python)."""
    here = Path(__file__).resolve().parent
    for place in (here, Path(library_path).resolve().parent):
        path = place / ROWS_NAME
        if path.is_file():
            try:
                lib = ctypes.CDLL(str(path))  # the C convention everywhere but KvProgress
                rows, progress = lib.KvRunRows, lib.KvProgress
            except (OSError, AttributeError):
                continue
            rows.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64,
                             ctypes.c_int32] + \
                [ctypes.c_void_p] * 5 + [ctypes.c_double, ctypes.c_int32, ctypes.c_int32,
                                         ctypes.POINTER(ctypes.c_int32),
                                         ctypes.POINTER(ctypes.c_int32)]
            rows.restype = ctypes.c_int64
            # The batch's progress callback (absent from row loops before it).
            setattr(rows, "batch_progress",
                    ctypes.cast(getattr(lib, "KvBatchProgress", None) or 0, ctypes.c_void_p))
            return rows, ctypes.cast(progress, ctypes.c_void_p)
    return None


def load_call(fn: Any, library_path: Union[str, Path], result: Any, inline_count: int,
              smooth_modes: Any, mean_modes: Any) -> Any:
    """The package's compiled entry for one series (_call.c), bound to the
    library's ArrSmtNormR `fn`, the Result type and the modes it takes by
    name: from beside the package or beside the library at `library_path`,
    built for this interpreter; None when there is none (the binding then
    makes every call through ctypes)."""
    import importlib.machinery
    import importlib.util

    import numpy as np

    here = Path(__file__).resolve().parent
    for place in (here, Path(library_path).resolve().parent):
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            path = place / ("_call" + suffix)
            if not path.is_file():
                continue
            try:
                found = importlib.util.spec_from_file_location("kestravol._call", str(path))
                if found is None or found.loader is None:
                    continue
                module = importlib.util.module_from_spec(found)
                found.loader.exec_module(module)
                module.bind(ctypes.cast(fn, ctypes.c_void_p).value, np.empty, np.frombuffer,
                            result, inline_count, np.ndarray, smooth_modes, mean_modes)
            except (ImportError, OSError, AttributeError, TypeError):
                continue
            return module
    return None


def _rolling_entry(lib: Any) -> Any:
    """ArrSmtNormRollingR with its argument types set, or None when the
    library predates it."""
    fn = getattr(lib, "ArrSmtNormRollingR", None)
    if fn is None:
        return None
    fn.argtypes = [ctypes.c_double, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                   ctypes.c_int32, ctypes.c_int32] + [ctypes.c_void_p] * 6 + [ctypes.c_int32]
    fn.restype = ctypes.c_int32
    return fn


def load_batch_progress(library_path: Union[str, Path]) -> Any:
    """The batch progress callback KvBatchProgress of the row loop's library
    (found as load_rows finds it), as a pointer; None without it."""
    here = Path(__file__).resolve().parent
    for place in (here, Path(library_path).resolve().parent):
        path = place / ROWS_NAME
        if path.is_file():
            try:
                progress = ctypes.CDLL(str(path)).KvBatchProgress
            except (OSError, AttributeError):
                continue
            return ctypes.cast(progress, ctypes.c_void_p)
    return None
