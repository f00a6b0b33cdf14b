"""Builds the vantrel package with the SDK's CMake build: the library and the compiled
module, installed into the package directory with the library beside the module.

VANTREL_CMAKE_BUILD_DIR names a configured build tree to reuse (made for this
interpreter; the module is brought up to date there); otherwise a Release
build is made in setuptools' temporary folder.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PACKAGE_SOURCE = pathlib.Path(__file__).resolve().parent
PROJECT_ROOT = PACKAGE_SOURCE.parent


def project_version():
    text = (PROJECT_ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vantrel VERSION ([0-9.]+)", text).group(1)


def cached_python(build):
    """The interpreter a configured build tree makes the module for."""
    cache = (build / "CMakeCache.txt").read_text()
    return re.search(r"^Python3_EXECUTABLE:[A-Z]+=(.*)$", cache, re.MULTILINE).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("VANTREL_CMAKE_BUILD_DIR")
        if build_dir:
            build = pathlib.Path(build_dir).resolve()
            built_for = cached_python(build)
            if os.path.realpath(built_for) != os.path.realpath(sys.executable):
                sys.exit(f"{build} builds the module for {built_for}, not for {sys.executable}")
        else:
            build = pathlib.Path(self.build_temp).resolve() / "cmake"
            subprocess.run(
                [
                    "cmake", "-S", str(PROJECT_ROOT), "-B", str(build), "-G", "Ninja",
                    f"-DPython3_EXECUTABLE={sys.executable}",
                    "-DCMAKE_BUILD_TYPE=Release",
                    "-DVANTREL_BUILD_TESTS=OFF",
                    "-DVANTREL_BUILD_EXAMPLES=OFF",
                    "-DVANTREL_BUILD_CLI=OFF",
                    "-DVANTREL_BUILD_BENCH=OFF",
                    "-DVANTREL_BUILD_EMULATOR=OFF",
                ],
                check=True,
                stdout=subprocess.DEVNULL,
            )
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(build), "--target", "vantrel_python", "-j", jobs], check=True)

        stage = pathlib.Path(self.build_temp).resolve() / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        for component in ("python", "wheel"):
            subprocess.run(
                ["cmake", "--install", str(build), "--prefix", str(stage), "--component", component, "--strip"],
                check=True,
                stdout=subprocess.DEVNULL,
            )
        installed = next(stage.rglob("vantrel/__init__.py")).parent
        package_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        shutil.rmtree(package_dir, ignore_errors=True)
        shutil.copytree(installed, package_dir, symlinks=True)


setup(
    version=project_version(),
    # Everything comes from the CMake install above; the extension only makes
    # the wheel one for this interpreter and platform.
    packages=[],
    ext_modules=[Extension("vantrel._vantrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
