// The described fault and the campaigns of sliptf-export, for the package's
// fault() and campaign() (sliptf/campaigns.py): private helpers of the core.
#pragma once

#include <pybind11/pybind11.h>

void register_campaign(pybind11::module_& m);
