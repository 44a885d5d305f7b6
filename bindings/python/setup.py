"""Builds the extension with the project's own CMake build, from the source tree."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parents[2]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DMATHPARSER_BUILD_TESTS=OFF", "-DMATHPARSER_BUILD_TOOLS=OFF", "-DMATHPARSER_BUILD_BENCH=OFF",
             "-DMATHPARSER_BUILD_PYTHON=ON", "-DPython_EXECUTABLE=" + sys.executable, "-Wno-dev"])
        subprocess.check_call(
            ["cmake", "--build", str(build), "--target", "mathparser_python", "-j", str(os.cpu_count() or 2)])
        built = next((build / "bindings" / "python" / "package" / "mathparser").glob("_mathparser*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# What building leaves behind goes to the project's build folder, not beside the sources.
BUILD = ROOT / "build" / "python-wheel"
BUILD.mkdir(parents=True, exist_ok=True)

setup(
    ext_modules=[Extension("mathparser._mathparser", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD)}, "egg_info": {"egg_base": str(BUILD)}},
)
