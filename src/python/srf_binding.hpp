// The SRF reader's part of the module: sliptf.read_srf, Srf, SrfPlane and
// SrfError, registered in the module by module.cpp.
#pragma once

#include <pybind11/pybind11.h>

void register_srf(pybind11::module_& m);
