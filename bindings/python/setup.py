"""Builds the extension with the project's own CMake build.

In the source tree the engine is two folders up. A source distribution
carries it whole in engine/ (the sdist command below copies it there), so that
the sdist builds on its own: `pip install mathparser-X.tar.gz`.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
BUNDLED = HERE / "engine"
IN_SDIST = (BUNDLED / "CMakeLists.txt").is_file()
ROOT = BUNDLED if IN_SDIST else HERE.parents[1]

# What the engine's CMake build reads to make the Python module, and no more.
ENGINE = ["CMakeLists.txt", "LICENSE", "cmake", "include", "src", "eval", "scripts/tables",
          "bindings/python/CMakeLists.txt", "bindings/python/module.cpp", "bindings/python/version.py.in",
          "bindings/python/mathparser"]


def cmake_version():
    """The version CMake's project() says, the one place that says it."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*mathparser\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError("no project(mathparser VERSION ...) in " + str(ROOT / "CMakeLists.txt"))
    return found.group(1)


def cores():
    """The cores this process may run on (taskset, a container's share), not the machine's."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 2


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DMATHPARSER_BUILD_TESTS=OFF", "-DMATHPARSER_BUILD_TOOLS=OFF", "-DMATHPARSER_BUILD_BENCH=OFF",
             "-DMATHPARSER_BUILD_BINDINGS=OFF", "-DMATHPARSER_BUILD_PYTHON=ON",
             "-DPython_EXECUTABLE=" + sys.executable, "-Wno-dev"])
        subprocess.check_call(
            ["cmake", "--build", str(build), "--target", "mathparser_python", "-j", str(cores())])
        package = build / "bindings" / "python" / "package" / "mathparser"
        built = next(package.glob("_mathparser*.so"), None)
        if built is None:
            raise RuntimeError("the CMake build made no _mathparser module (is pybind11 installed?)")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        # __version__, written by CMake from its project() version.
        shutil.copyfile(package / "_version.py", target.parent / "_version.py")


class SdistWithEngine(sdist):
    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        for item in ENGINE:
            source, copy = ROOT / item, Path(base_dir) / "engine" / item
            if source.is_dir():
                shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
            else:
                copy.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, copy)


options = {}
if not IN_SDIST:
    # What building leaves behind goes to the project's build folder, not beside the sources.
    BUILD = ROOT / "build" / "python-wheel"
    BUILD.mkdir(parents=True, exist_ok=True)
    options = {"build": {"build_base": str(BUILD)}, "egg_info": {"egg_base": str(BUILD)}}

setup(
    version=cmake_version(),
    ext_modules=[Extension("mathparser._mathparser", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": SdistWithEngine},
    options=options,
)
