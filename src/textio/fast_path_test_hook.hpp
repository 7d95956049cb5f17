// TEST HOOK: whether a number's text takes its fast path (an exact integer
// conversion) or falls back to the general conversion, for the fixed and
// scientific fields and for the real items of free-form records; for the
// tests that check that the fast paths carry the bulk of the values. Not
// used by the program.
#pragma once

namespace textio::test_hook {

bool fixed_fast_path(float value, int d);
bool scientific_fast_path(float value, int d);
bool real_fast_path(float value);

}  // namespace textio::test_hook
