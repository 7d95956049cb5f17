// The staged output file, which lives in its own room: include
// "staged/output.hpp". Kept for the users of its former name.
#pragma once

#include "staged/output.hpp"
