"""The build step pyproject.toml cannot state: the native library, built with
CMake from this source tree and placed inside the package.

The CMake build runs in the build's temporary directory, with the project's
tests, tool and benchmarks off, and builds only the reentrant library and
the package's row loop (python/kestravol/_rows.c). The
wheel is marked as platform-specific (it holds a native library) but not as
tied to one Python version or ABI, since the binding loads the library with
ctypes. KESTRAVOL_CMAKE names another cmake program; KESTRAVOL_CMAKE_ARGS
adds arguments to its configure step (split as a shell would).
"""
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Command, setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: sdists and in-place builds still work
    bdist_wheel = None

ROOT = Path(__file__).resolve().parent
WINDOWS = sys.platform == "win32"
# The reentrant library, and the package's row loop over batches (_rows.c).
BUILT = {"kestravolr": "KESTRAVOLR.dll" if WINDOWS else "libkestravolr.so",
         "kestravol_rows": "libkestravol_rows.dll" if WINDOWS else "libkestravol_rows.so"}


class build_library(Command):
    """Builds the native library with CMake into build_lib/kestravol."""
    description = "build the native kestravol library with CMake"
    user_options = []

    def initialize_options(self):
        self.build_lib = None
        self.build_temp = None

    def finalize_options(self):
        self.set_undefined_options("build", ("build_lib", "build_lib"),
                                   ("build_temp", "build_temp"))

    def run(self):
        cmake = os.environ.get("KESTRAVOL_CMAKE") or shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building kestravol needs CMake (3.25 or later) on PATH")
        build_dir = Path(self.build_temp).resolve() / "kestravol-cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(build_dir),
                     "-DCMAKE_BUILD_TYPE=Release", "-DKESTRAVOL_BUILD_TESTS=OFF",
                     "-DKESTRAVOL_BUILD_TOOLS=OFF", "-DKESTRAVOL_BUILD_BENCH=OFF"]
        configure += shlex.split(os.environ.get("KESTRAVOL_CMAKE_ARGS", ""))
        subprocess.check_call(configure)
        subprocess.check_call([cmake, "--build", str(build_dir), "--target", *BUILT,
                               "--parallel", str(min(os.cpu_count() or 1, 8))])
        dest = Path(self.build_lib) / "kestravol"
        dest.mkdir(parents=True, exist_ok=True)
        for name in BUILT.values():
            built = build_dir / name
            if not built.is_file():
                raise RuntimeError("CMake built no %s in %s" % (name, build_dir))
            shutil.copy2(built, dest / name)


class build_py_with_library(build_py):
    def run(self):
        super().run()
        self.run_command("build_library")


class BinaryDistribution(Distribution):
    """The package holds a native library: not pure Python."""

    def has_ext_modules(self):
        return True


cmdclass = {"build_library": build_library, "build_py": build_py_with_library}

if bdist_wheel is not None:
    class bdist_wheel_any_python(bdist_wheel):
        """py3-none-PLATFORM: any Python 3, loaded through ctypes."""

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    cmdclass["bdist_wheel"] = bdist_wheel_any_python

setup(cmdclass=cmdclass, distclass=BinaryDistribution)
