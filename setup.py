"""The dmgratio Python package: a pybind11 module on the C++ library, built by CMake.

The version is the project's one version, read from CMakeLists.txt. Nothing is
downloaded: pybind11 and the compilers come from the system.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*dmgratio\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the repository with the module on and builds only the module."""

    def build_extension(self, ext):
        build = ROOT / "build" / "python"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        subprocess.run(
            [
                "cmake", "-S", str(ROOT), "-B", str(build),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
                # As the command is built: the library inlined across its parts.
                "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON",
                # Hidden, so that calls inside the module are not kept open to
                # interposition, which would stop them being inlined.
                "-DCMAKE_CXX_VISIBILITY_PRESET=hidden",
                "-DCMAKE_VISIBILITY_INLINES_HIDDEN=ON",
                "-DDMGRATIO_PYTHON=ON",
                "-DDMGRATIO_TESTS=OFF",
                "-DPython_EXECUTABLE=" + sys.executable,
            ],
            check=True,
        )
        subprocess.run(["cmake", "--build", str(build), "--target", "_core", "-j", jobs], check=True)
        built = next((build / "python").glob("_core*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="dmgratio",
    version=project_version(),
    description="Weighted earthquake damage ratio of a building, storey by storey",
    license="Apache-2.0",
    python_requires=">=3.9",
    # Listed, not discovered: the C++ folders beside it are no Python packages.
    packages=["dmgratio"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("dmgratio._core")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy", "pandas"],
    extras_require={"dask": ["dask", "distributed"], "plot": ["matplotlib"]},
    zip_safe=False,
)
