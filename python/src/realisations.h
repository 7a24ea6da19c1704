// The module's realisation calls, registered beside the others.
#pragma once

#include <pybind11/pybind11.h>

void bind_realisations(pybind11::module_& m);
