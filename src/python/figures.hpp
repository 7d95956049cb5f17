// The private helpers of sliptf._core for the figure command (figures.cpp).
#pragma once

#include <pybind11/pybind11.h>

void register_figures(pybind11::module_& m);
